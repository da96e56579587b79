/*
 * Turns the names a front end was given into a DiskImager that is ready to run, or into a refusal
 * with a sentence to show. Prepare goes from checks that touch nothing to opening the source,
 * reading the map and fitting it to the source's size; the image is opened last, so an earlier
 * refusal leaves no new image file behind. The job owns the source, the reader and the image's
 * descriptor, which the imager merely refers to, so it must outlive any use of Imager().
 */
#include "core/imaging/imaging_job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/imaging/image_targets.h"
#include "core/imaging/rescue_map_file.h"

namespace vellora {
namespace {

// `what` is "image" or "map"; it goes into the sentence and also picks the other file's name when
// both are one file.
std::string TargetText(const std::string& what, const std::string& path,
                       const ImageTargetRefusal& r, const std::string& source) {
    const std::string head = "cannot write the " + what + " " + path + ": ";
    switch (r.kind) {
        case ImageTargetRefusal::Kind::SourceFile:
            // `detail` is the file that matched. If it differs from the source as typed, both are
            // named, since the user may not know which file is behind the source.
            return head + "it is " + r.detail +
                   (r.detail == source
                        ? ", the disk being copied"
                        : ", the file behind " + source + ", the disk being copied") +
                   "; choose another file";
        case ImageTargetRefusal::Kind::OnSource:
            return head + "it lies on " + source +
                   " itself: writing to the disk being copied can destroy what is being saved; "
                   "choose a folder on another disk";
        case ImageTargetRefusal::Kind::IsFolder:
            return head + "it is a folder";
        case ImageTargetRefusal::Kind::NotAFile:
            return head + "it is a device or special file, not a file";
        case ImageTargetRefusal::Kind::FolderUnusable:
            return head + r.detail;
        case ImageTargetRefusal::Kind::SameFile:
            return head + "it is the " + (what == "map" ? "image" : "map") + " as well";
    }
    return head;
}

}  // namespace

// The imager refers to the reader and the reader to m_source, so they go in that order, and the
// descriptor is closed once no imager can write to it.
ImagingJob::~ImagingJob() {
    m_imager.reset();
    m_reader.reset();
    if (m_image >= 0) {
        ::close(m_image);
    }
}

std::variant<std::unique_ptr<ImagingJob>, ImagingRefusal> ImagingJob::Prepare(
    const std::string& source, const std::string& image, const std::string& mapPath,
    WorkerControl& control, ImagingOptions options) {
    std::unique_ptr<ImagingJob> job(new ImagingJob);
    const std::string sourceName = TrimVolumeName(source);
    // The image is checked before the map, so when both are bad the image is reported.
    for (const auto& [what, path] : {std::pair<std::string, std::string>{"image", image},
                                     std::pair<std::string, std::string>{"map", mapPath}}) {
        if (auto refusal = CheckImageTarget(path, sourceName)) {
            return ImagingRefusal{ImagingRefusal::Kind::BadTarget,
                                  TargetText(what, path, *refusal, sourceName)};
        }
    }
    // SameFile is false while either file is missing, as on a first run, so equal names are
    // compared as text; SameFile then finds links and other spellings of existing files.
    if (image == mapPath || SameFile(image, mapPath)) {
        return ImagingRefusal{
            ImagingRefusal::Kind::BadTarget,
            TargetText("map", mapPath, {ImageTargetRefusal::Kind::SameFile, {}}, sourceName)};
    }
    if (!job->m_source.OpenName(sourceName)) {
        return ImagingRefusal{ImagingRefusal::Kind::SourceOpenFailed, job->m_source.LastError(),
                              job->m_source.LastRefusal()};
    }
    const std::uint64_t size = job->m_source.Size();
    if (size == 0) {
        return ImagingRefusal{ImagingRefusal::Kind::SourceEmpty,
                              sourceName + " is empty (0 bytes): there is nothing to copy"};
    }

    // Used as it is when there is no map file: one non-tried block over the whole source.
    RescueMap map(size);
    auto read = ReadRescueMapFile(mapPath);
    if (auto* error = std::get_if<MapFileError>(&read)) {
        if (error->kind != MapFileError::Kind::Missing) {
            return ImagingRefusal{ImagingRefusal::Kind::MapUnusable, error->text};
        }
        // No map: a new copy. An image that is there already would be written over with no
        // record of what it held.
        struct stat st {};
        // An empty image holds nothing that could be lost and is accepted.
        if (::stat(image.c_str(), &st) == 0 && st.st_size > 0) {
            return ImagingRefusal{ImagingRefusal::Kind::ImageExists,
                                  image + " exists already and no map " + mapPath +
                                      " says what it holds; to go on with that copy, give its "
                                      "map with --map, else choose a new file"};
        }
    } else {
        map = std::get<RescueMap>(std::move(read));
        // A map that ends early (ddrescue's of a rescue limited in size) leaves the rest to do;
        // one that says more was copied than the source holds is another disk's.
        if (map.End() > size) {
            // A map longer than the source is refused only if MapFitProblem objects; otherwise the
            // part past the end is cut off.
            if (auto problem = MapFitProblem(map, size, mapPath, sourceName)) {
                return ImagingRefusal{ImagingRefusal::Kind::MapUnusable, *problem};
            }
            RescueMap cut(size);
            for (const MapBlock& b : map.Blocks()) {
                if (b.pos < size) {
                    // A block across the end is shortened: with a source of 1000 bytes, a block at
                    // 900 of 300 bytes keeps 100.
                    cut.Set(b.pos, std::min(b.size, size - b.pos), b.status);
                }
            }
            cut.m_currentPos = std::min(map.m_currentPos, size);
            cut.m_phase = map.m_phase;
            cut.m_pass = map.m_pass;
            map = std::move(cut);
        }
        // Bytes the map does not reach become non-tried; a map that already ends at `size` is
        // unchanged.
        map.ExtendTo(size);
        job->m_resumed = true;
    }

    // There is no O_TRUNC, because a resumed run needs the data copied before. O_NOFOLLOW makes
    // the open fail if the image's name is a symbolic link.
    job->m_image = ::open(image.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (job->m_image < 0) {
        return ImagingRefusal{ImagingRefusal::Kind::ImageOpenFailed,
                              "cannot write the image " + image + ": " + std::strerror(errno)};
    }
    // The reader is made first because the imager takes a reference to it; the map is moved in,
    // and the imager's copy is the one that counts from here on.
    job->m_reader = std::make_unique<VolumeSource>(job->m_source);
    job->m_imager = std::make_unique<DiskImager>(*job->m_reader, job->m_image, std::move(map),
                                                 mapPath, control, std::move(options));
    return job;
}

}  // namespace vellora
