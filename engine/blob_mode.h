// How a stream over a BLOB field opens it. A type of its own, so callers
// name the mode rather than pass a bare number.
#pragma once

namespace bp {

enum TBlobStreamMode : int {
  kBlobModeRead = 0,       // reads only; writing fails
  kBlobModeWrite = 1,      // starts empty
  kBlobModeReadWrite = 2,  // keeps the content and writes over it from position 0
};

}  // namespace bp
