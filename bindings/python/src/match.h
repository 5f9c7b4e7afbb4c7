#pragma once
// revad.match and revad.Gallery.
#include <pybind11/pybind11.h>

namespace revad::python {

void BindMatch(pybind11::module_& m);

}  // namespace revad::python
