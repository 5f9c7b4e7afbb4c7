#pragma once
// Templates into each other: any file ParseTemplate reads (character file,
// ISO/IEC 19794-2:2005 or ANSI INCITS 378-2004 record, NIST .xyt) written as
// an ISO or ANSI record or as .xyt. One implementation for the revad tool,
// librevad and the Python package. docs/charfile.md says what each direction
// keeps and what it loses.
#include <cstdint>
#include <string>
#include <vector>

#include "formats/template.h"

namespace revad::formats {

enum class ConvertTarget { Iso, Ansi, Xyt };

// The bytes of t in the target format. False, with a one-line reason, for a
// template the target cannot hold: a character file without a template (a
// failed extraction), more than 255 minutiae for a record, a minutia beyond
// 4095 pixels for .xyt, a record of several finger views.
bool ConvertTemplate(const Template& t, ConvertTarget target, std::vector<uint8_t>* out, std::string* error);

// ParseTemplate, then ConvertTemplate; the reason of either failure.
bool ConvertTemplateBytes(const uint8_t* bytes, size_t size, ConvertTarget target, std::vector<uint8_t>* out,
                          std::string* error);

// The target named "iso", "ansi" or "xyt" (any case, with or without a leading
// dot): the extension of an output file, or a name given by a host.
bool ConvertTargetFromName(const std::string& name, ConvertTarget* target);

// The angle a record or .xyt file stores for a direction of ours (whole degrees
// clockwise from east as displayed): units of 360/256 degrees (ISO), of 2
// degrees (ANSI), or the .xyt degrees (the direction turned half a turn,
// counter-clockwise).
int StoredAngle(TemplateFormat format, int direction);

// The writers behind ConvertTemplate, without its checks: for templates known
// to fit the target (at most 255 minutiae and 15 cores or deltas, one view).
std::vector<uint8_t> WriteRecord(const Template& t, ConvertTarget target);  // Iso or Ansi
std::vector<uint8_t> WriteXyt(const Template& t);

}  // namespace revad::formats
