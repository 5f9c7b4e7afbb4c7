#pragma once
// Writing ANSI/NIST-ITL transactions in the traditional encoding: a Type-1
// record listing the others, a Type-2 record, and for each print a Type-9
// record with its minutiae (the INCITS 378 fields) and a Type-14 record with
// its image, WSQ-compressed or PNG. nist_file.h reads them back.
#include <cstdint>
#include <string>
#include <vector>

namespace revad::tooling {

// One print: its grey image and the INCITS 378 record of its template.
struct TransactionPrint {
    const uint8_t* pixels = nullptr;  // width x height, rows top down
    int width = 0, height = 0;
    int ppi = 500;
    int fingerPosition = 0;  // 0 unknown, 1..10 the fingers
    // A record as AnsiRecord writes it; empty for a print without a template
    // (its Type-9 record is left out).
    std::vector<uint8_t> minutiae;
};

struct TransactionHeader {
    std::string date;        // YYYYMMDD, for the transaction and the images
    std::string type = "MAP";  // type of transaction
    std::string destination = "NONE";
    std::string origin = "REVAD";
    std::string control;     // transaction control number; empty: the date and a serial 0001
    bool png = false;        // images as PNG instead of WSQ
    double bitrate = 0.75;   // WSQ bits per pixel
};

// At most this many prints: the records of one print share a two-digit IDC from 01.
inline constexpr int kMaxTransactionPrints = 99;

// The whole transaction, or false with the reason in one line (an image the
// encoder refuses, a minutiae record it cannot read, a header value with
// separator characters, too many prints).
bool WriteTransaction(const std::vector<TransactionPrint>& prints, const TransactionHeader& header,
                      std::vector<uint8_t>* out, std::string* error);

}  // namespace revad::tooling
