#pragma once
// `revad transaction`: prints extracted and written as one ANSI/NIST-ITL
// transaction, each print's framed image beside its minutiae.
#include <cstdio>
#include <string>
#include <vector>

#include "batch/nist_writer.h"

namespace revad::tooling {

struct TransactionOptions {
    std::vector<std::string> inputs;  // image files, in the order of their records
    std::string output;
    int dpi = 0;  // 0: from the file or 500
    int fingerPosition = 0;
    TransactionHeader header;  // an empty date: today's, in UTC
};

// Reads, frames and extracts every input, then writes the transaction whole
// or not at all. A print without a template keeps its image and has no
// minutiae record (said on err). Returns 0, or 1 with the reason on err.
int RunTransaction(const TransactionOptions& options, std::FILE* err);

}  // namespace revad::tooling
