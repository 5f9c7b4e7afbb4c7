#pragma once
// What one comparison works in: the vote table, the cylinder similarities it
// looks up and the pairing's buffers, over 100 KB, more than the stack many
// hosts give a thread. A search gives each of its threads one; a comparison
// on its own uses its thread's, allocated by the thread's first comparison.
#include <cstdint>

#include "match/pair_minutiae.h"
#include "match/voting.h"

namespace revad::match {

struct Workspace {
    VoteTable table;  // every cell zero between comparisons
    int16_t similarity[kMaxPrepared * kMaxPrepared];
    PairScratch pairing;
};

// The calling thread's workspace; throws std::bad_alloc when it cannot be made.
Workspace& ThreadWorkspace();

}  // namespace revad::match
