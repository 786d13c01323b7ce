#pragma once
// HX::FiniteRows: the refusal of non-finite values shared by every batched
// apply of PhysicsGpuSystem. A NaN or an infinity written into one row of a
// command view would reach that robot or body and turn its state into NaN a
// few steps later, so each apply checks every value it is about to read
// before it writes anything: one pass over the listed rows, no allocation.
//
// The error is std::invalid_argument (Python ValueError) naming the view, the
// row and the column the caller wrote:
//   "<view> row <r>, column <c> must be finite"           [rows, n] views
//   "<view> row <r>, link <k>, column <c> must be finite" [rows, links, n] views

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "physics/finite_values.h"

namespace HX {

struct FiniteRows {
  const char* view;          // the view's name ("physics_rigid_data", ...)
  const float* data;         // row 0, column 0 of the view's buffer
  size_t rowStride;          // floats from one row to the next
  size_t linkStride = 0;     // floats per link of a [rows, links, n] view; 0 for [rows, n]

  // Refuses row `row`'s `count` floats from float `first` of the row on.
  void require(uint32_t row, size_t first, size_t count) const {
    const size_t bad = Physics::firstNonFinite(data + row * rowStride + first, count);
    if (bad != count) refuse(row, first + bad);
  }

  [[noreturn]] [[gnu::cold]] void refuse(uint32_t row, size_t flat) const {
    std::string message = std::string(view) + " row " + std::to_string(row) + ", ";
    if (linkStride != 0) {
      message += "link " + std::to_string(flat / linkStride) + ", ";
      flat %= linkStride;
    }
    throw std::invalid_argument(message + "column " + std::to_string(flat) + " must be finite");
  }
};

}  // namespace HX
