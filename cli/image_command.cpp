/*
 * Runs one copy of a disk to an image and turns its result into messages and an exit status.
 * ImagingJob::Prepare gives either a refusal, which ends the command at once, or a job whose
 * imager does the copying while a tick callback redraws the progress line. The summary goes to
 * `out`; progress, notices and errors go to `err`. An interrupt reaches the copy through the
 * WorkerControl that the job and the InterruptScope share.
 */
#include <unistd.h>

#include "cli/commands.h"
#include "cli/interrupt_scope.h"
#include "cli/subcommands.h"
#include "core/imaging/imaging_job.h"
#include "core/imaging/imaging_text.h"

namespace vellora::cli {

// Copies a disk to an image as GNU ddrescue does, keeping the map in ddrescue's format.
int Image(const ImageArgs& args, const std::string& commandLine, std::FILE* out, std::FILE* err) {
    // Declared before `prepared`, so it is destroyed after the job that was given it.
    WorkerControl control;
    ImagingOptions options;
    options.heading.program =
        std::string("Vellora Rescue ") + VELLORA_VERSION + " (vellora-cli image)";
    options.heading.commandLine = commandLine;
    auto prepared = ImagingJob::Prepare(args.source, args.image, args.map, control, options);
    // get_if gives null when the variant holds a job. Each kind in the switch returns, so the code
    // below it runs with a job; a new kind without a case would reach std::get and throw.
    if (auto* refusal = std::get_if<ImagingRefusal>(&prepared)) {
        switch (refusal->kind) {
            case ImagingRefusal::Kind::SourceOpenFailed:
                ReportOpenFailure(TrimVolumeName(args.source), refusal->text, refusal->access, err);
                return kExitOpenFailed;
            case ImagingRefusal::Kind::ImageOpenFailed:
                std::fprintf(err, "vellora-cli: %s\n", refusal->text.c_str());
                return kExitOutputFailed;
            case ImagingRefusal::Kind::SourceEmpty:
            case ImagingRefusal::Kind::BadTarget:
            case ImagingRefusal::Kind::MapUnusable:
            case ImagingRefusal::Kind::ImageExists:
                std::fprintf(err, "vellora-cli: %s\n", refusal->text.c_str());
                return kExitUsage;
        }
    }
    // The job stays owned by the pointer inside `prepared`, and both references are valid only as
    // long as that variant is left alone.
    ImagingJob& job = *std::get<std::unique_ptr<ImagingJob>>(prepared);
    DiskImager& imager = job.Imager();
    const bool progress = ProgressWanted(args.quiet, err);
    // Whatever is not counted as copied is announced as still to read.
    if (job.Resumed() && !args.quiet) {
        const ImagingStatus before = imager.Status();
        std::fprintf(err, "vellora-cli: going on from %s: %s copied, %s to read\n",
                     args.map.c_str(), ImagingSizeText(before.copied).c_str(),
                     ImagingSizeText(before.total - before.copied).c_str());
    }
    // Length of the progress line last drawn, and 0 until one has been. The callback holds a
    // reference to it, so it must outlive Run.
    std::size_t shown = 0;
    if (progress) {
        imager.SetTick([&imager, &shown, err]() {
            const std::string line = ImagingProgressText(imager.Status());
            // The carriage return goes back to the start of the line, and the padding blanks out
            // what is left of a longer one: after 40 characters, a line of 34 gets 6 blanks. The
            // comparison keeps the unsigned subtraction from wrapping.
            std::fprintf(err, "\r%s%*s", line.c_str(),
                         static_cast<int>(shown > line.size() ? shown - line.size() : 0), "");
            std::fflush(err);
            shown = line.size();
        });
    }
    ImagingOutcome outcome;
    {
        // The scope covers just the run; it has ended before the summary is written.
        InterruptScope interrupts(control);
        outcome = imager.Run();
    }
    // Ends the progress line so that the next message starts on its own line.
    if (shown > 0) {
        std::fputc('\n', err);
    }
    // One snapshot, taken after the run, supplies the figures for all that follows.
    const ImagingStatus s = imager.Status();
    std::fprintf(out, "%s: %s of %s copied to %s", job.SourceName().c_str(),
                 ImagingSizeText(s.copied).c_str(), ImagingSizeText(s.total).c_str(),
                 args.image.c_str());
    // With 4096 bytes failed in one area and 8192 not tried, the text gives 12288 as not copied,
    // then 4096 as failed and 8192 as not tried yet.
    if (s.failed + s.nonTried > 0) {
        std::fprintf(out, "; %s not copied (%s in %zu %s that failed",
                     ImagingSizeText(s.failed + s.nonTried).c_str(),
                     ImagingSizeText(s.failed).c_str(), s.badAreas,
                     s.badAreas == 1 ? "area" : "areas");
        if (s.nonTried > 0) {
            std::fprintf(out, ", %s not tried yet", ImagingSizeText(s.nonTried).c_str());
        }
        std::fputc(')', out);
    }
    // The cast cuts off fractions, so 59.9 seconds count as 59. The phases below keep three
    // decimals.
    std::fprintf(out, " in %s\n",
                 DurationText(std::chrono::duration_cast<std::chrono::seconds>(s.elapsed)).c_str());
    // Where the time went, once a read has failed: the sector-by-sector phases are slow.
    if (s.readErrors > 0) {
        const char* separator = " ";
        // All four phases are listed, those that copied nothing too.
        for (const auto& [name, cost] :
             {std::pair{"copying", s.copying}, std::pair{"trimming", s.trimming},
              std::pair{"scraping", s.scraping}, std::pair{"retrying", s.retrying}}) {
            std::fprintf(out, "%s%s: %llu bytes in %.3f s", separator, name,
                         static_cast<unsigned long long>(cost.copied),
                         std::chrono::duration<double>(cost.time).count());
            separator = "; ";
        }
        std::fputc('\n', out);
    }
    switch (outcome) {
        case ImagingOutcome::Complete:
            return kExitOk;
        case ImagingOutcome::SomeUnreadable:
            std::fprintf(err,
                         "vellora-cli: %s: %llu bytes could not be read; the image holds zeros "
                         "there and the map %s lists them. The same command tries them again "
                         "later; scan, recover and mount take the image with --map %s.\n",
                         job.SourceName().c_str(), static_cast<unsigned long long>(s.failed),
                         args.map.c_str(), args.map.c_str());
            return kExitUnreadable;
        case ImagingOutcome::Stopped:
            std::fprintf(err,
                         "vellora-cli: interrupted; the map %s is saved: the same command goes on "
                         "where this one stopped\n",
                         args.map.c_str());
            return kExitInterrupted;
        case ImagingOutcome::WriteFailed:
        case ImagingOutcome::MapFailed:
            std::fprintf(err, "vellora-cli: %s\n", imager.Failure().c_str());
            return kExitOutputFailed;
    }
    // Reached only by a value outside the cases above, which then counts as a failure and not as
    // success.
    return kExitOutputFailed;
}

}  // namespace vellora::cli
