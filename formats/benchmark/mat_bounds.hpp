// Bounds on what a .mat file may make matio build, checked on its bytes
// before matio sees them.
//
// matio trusts a file's counts: a header it does not recognise as MATLAB 5 or
// 7 sends it to its version 4 reader, which allocates a name length read from
// the file, and every element of a cell array becomes a variable of its own,
// some hundred bytes for an 8-byte empty element. Ground truth needs little
// of this: a cell of a few humans, each a struct with two image-sized fields.
// So the version word must be MATLAB 5/7's, no cell or struct array may hold
// more than `maxMatNestedElements` elements, and one file no more than
// `maxMatArrays` arrays in all; a compressed element whose array claims more
// is refused as soon as its first bytes are inflated, before the rest is.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tulvane {

// Elements of one cell or struct array (fields of a struct count per element).
constexpr uint64_t maxMatNestedElements = uint64_t(1) << 12;
// Arrays in one file, nested ones included.
constexpr uint64_t maxMatArrays = uint64_t(1) << 16;

// True when the version word (bytes 124-125 of the header, in the file's own
// byte order) is MATLAB 5/7's 0x0100.
bool matVersionIsLevel5(const uint8_t* header, bool swap);

// The array count of one check of a file: a scope on the checking thread
// starts it at zero; `takeMatArrays` adds `count` nested arrays and is false
// once the file holds too many, or one array more than `maxMatNestedElements`.
struct MatArrayBudget {
  MatArrayBudget();
  ~MatArrayBudget();
  MatArrayBudget(const MatArrayBudget&) = delete;
  MatArrayBudget& operator=(const MatArrayBudget&) = delete;
};
bool takeMatArrays(uint64_t count);

// The first `n` inflated bytes of a compressed element (n >= 48 once that
// many are out): false when they begin an array whose dimensions ask for more
// nested elements than allowed. True when too few bytes are there to tell.
bool matInflatedHeadBounded(const uint8_t* p, size_t n, bool swap);

}  // namespace tulvane
