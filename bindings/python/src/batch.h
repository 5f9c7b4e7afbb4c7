#pragma once
// Private helpers of the package's cluster module: whole batches of image files
// with the command-line tool's naming, per-file errors and output files.
#include <pybind11/pybind11.h>

namespace revad::python {

void AddBatchFunctions(pybind11::module_& m);

}  // namespace revad::python
