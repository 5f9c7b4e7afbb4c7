#pragma once
// Opening an input file, with the reason it cannot be in the same words from
// every command: "no such file or folder", "is a folder", "cannot open file:
// Permission denied".
#include <fstream>
#include <string>

namespace revad::io {

// An errno value in the tool's words.
std::string FileErrorText(int errnum);

// Opens `path` for reading in binary; false with the one-line reason when it
// is missing, a folder or cannot be opened.
bool OpenInputFile(const std::string& path, std::ifstream* in, std::string* error);

}  // namespace revad::io
