#pragma once
// Small ANSI/NIST-ITL transactions drawn in code, for the tests and the fuzz seeds.
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace revad::testing {

using NistBytes = std::vector<uint8_t>;

inline NistBytes NistText(const std::string& s) { return NistBytes(s.begin(), s.end()); }

// A tagged record: fields in order, each "T.NNN:value" closed by a group separator, the
// last by the file separator; field 1, the length, counts its own digits.
inline NistBytes NistTagged(int type, const std::vector<std::pair<int, NistBytes>>& fields) {
    auto tag = [type](int field) {
        std::string t = std::to_string(field);
        return std::to_string(type) + "." + std::string(t.size() < 3 ? 3 - t.size() : 0, '0') + t + ":";
    };
    NistBytes body;
    for (const auto& [field, value] : fields) {
        body.push_back(0x1D);
        const std::string t = tag(field);
        body.insert(body.end(), t.begin(), t.end());
        body.insert(body.end(), value.begin(), value.end());
    }
    body.push_back(0x1C);
    size_t length = body.size() + tag(1).size();
    while (length != body.size() + tag(1).size() + std::to_string(length).size())
        length = body.size() + tag(1).size() + std::to_string(length).size();
    NistBytes record = NistText(tag(1) + std::to_string(length));
    record.insert(record.end(), body.begin(), body.end());
    return record;
}

// A Type-14 image record at ppi pixels per inch (scale units 1), or per centimetre (2).
inline NistBytes NistType14(const std::string& compression, int width, int height, int ppi, const NistBytes& data,
                            int finger = 1, int scaleUnits = 1) {
    return NistTagged(14, {{2, NistText("01")},
                           {3, NistText("0")},
                           {4, NistText("TEST")},
                           {6, NistText(std::to_string(width))},
                           {7, NistText(std::to_string(height))},
                           {8, NistText(std::to_string(scaleUnits))},
                           {9, NistText(std::to_string(ppi))},
                           {10, NistText(std::to_string(ppi))},
                           {11, NistText(compression)},
                           {12, NistText("8")},
                           {13, NistText(std::to_string(finger))},
                           {999, data}});
}

// A binary Type-4 record: its 18-byte header and the image data.
inline NistBytes NistType4(int compression, int width, int height, const NistBytes& data, int finger = 1,
                           int nativeResolution = 0) {
    const size_t length = 18 + data.size();
    NistBytes r(length);
    const uint8_t header[18] = {uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length),
                                1,  // IDC
                                0,  // impression type
                                uint8_t(finger), 255, 255, 255, 255, 255,
                                uint8_t(nativeResolution), uint8_t(width >> 8), uint8_t(width), uint8_t(height >> 8),
                                uint8_t(height), uint8_t(compression)};
    std::copy(header, header + 18, r.begin());
    std::copy(data.begin(), data.end(), r.begin() + 18);
    return r;
}

// The Type-1 record listing the records given (type, bytes), followed by them.
inline NistBytes NistTransaction(const std::vector<std::pair<int, NistBytes>>& records,
                                 const std::string& nativeResolution = "19.69") {
    std::string content = "1\x1f" + std::to_string(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        content += '\x1e';
        content += std::to_string(records[i].first);
        content += '\x1f';
        content += std::to_string(i);
    }
    NistBytes file = NistTagged(1, {{2, NistText("0500")},
                                    {3, NistText(content)},
                                    {4, NistText("CAR")},
                                    {5, NistText("20260101")},
                                    {7, NistText("DAI")},
                                    {8, NistText("ORI")},
                                    {9, NistText("TCN1")},
                                    {11, NistText(nativeResolution)},
                                    {12, NistText(nativeResolution)}});
    for (const auto& record : records) file.insert(file.end(), record.second.begin(), record.second.end());
    return file;
}

}  // namespace revad::testing
