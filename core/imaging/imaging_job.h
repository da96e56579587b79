#pragma once
// One imaging as a front end starts it: the source opened read-only, the image and the map
// checked and opened, the map of an earlier run read to go on from it. Why it cannot start is
// told as a value.

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/imaging/disk_imager.h"
#include "core/imaging/imaging_source.h"
#include "core/volume/raw_volume.h"

namespace vellora {

struct ImagingRefusal {
    enum class Kind {
        SourceOpenFailed,  // `text` is the system's reason; `access` says more
        SourceEmpty,
        BadTarget,    // the image or the map may not be written there
        MapUnusable,  // the map cannot be read, is no mapfile, or is of another source
        ImageExists,  // an image is there but no map says what it holds
        ImageOpenFailed,
    } kind = Kind::SourceOpenFailed;
    std::string text;  // a sentence naming the file and the reason
    AccessRefusal access = AccessRefusal::None;
};

class ImagingJob {
  public:
    // `source` as the commands take it (a device, an image, "image@N"); `heading` the program
    // and command line for the map's comments.
    static std::variant<std::unique_ptr<ImagingJob>, ImagingRefusal> Prepare(
        const std::string& source, const std::string& image, const std::string& mapPath,
        WorkerControl& control, ImagingOptions options);

    DiskImager& Imager() { return *m_imager; }
    // Whether a map of an earlier run was read.
    bool Resumed() const { return m_resumed; }
    const std::string& SourceName() const { return m_source.Name(); }
    std::uint64_t SourceSize() const { return m_source.Size(); }
    ~ImagingJob();

  private:
    ImagingJob() = default;
    RawVolume m_source;
    std::unique_ptr<VolumeSource> m_reader;
    int m_image = -1;
    bool m_resumed = false;
    std::unique_ptr<DiskImager> m_imager;
};

}  // namespace vellora
