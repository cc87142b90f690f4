// QFImageSizeSnooper: the pixel size of JPEG, PNG and GIF data read from their headers, without decoding pixels.
#pragma once

#include "platform/Value.h"
#include "platform/image/Geometry.h"

/// Stateless; any thread may call it. Never reads past the end of the data.
class QFImageSizeSnooper {
public:
    /// The pixel size of JPEG, PNG or GIF data; the zero size for empty data, other formats, or a JPEG without a
    /// start-of-frame segment inside the data. cgSizeOfImageData:
    static plat::Size cgSizeOfImageData(const plat::Data& data);
    /// The size from the first start-of-frame segment of JPEG data, walking segment headers only; the zero size
    /// when the data ends first. cgSizeOfJPEGData:
    static plat::Size cgSizeOfJPEGData(const plat::Data& data);
    /// sizeOfImageData:
    static plat::Size sizeOfImageData(const plat::Data& data) { return cgSizeOfImageData(data); }
    /// sizeOfJPEGData:
    static plat::Size sizeOfJPEGData(const plat::Data& data) { return cgSizeOfJPEGData(data); }
};
