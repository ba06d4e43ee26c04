// Owners of libdmtx's objects, each freed by its own destroy call.
#pragma once

#include <dmtx.h>

#include <memory>

namespace telvo::formats {

struct DmtxDeleter {
  void operator()(DmtxEncode* p) const { dmtxEncodeDestroy(&p); }
  void operator()(DmtxMessage* p) const { dmtxMessageDestroy(&p); }
  void operator()(DmtxImage* p) const { dmtxImageDestroy(&p); }
  void operator()(DmtxDecode* p) const { dmtxDecodeDestroy(&p); }
  void operator()(DmtxRegion* p) const { dmtxRegionDestroy(&p); }
};

template <typename T>
using DmtxOwner = std::unique_ptr<T, DmtxDeleter>;

}  // namespace telvo::formats
