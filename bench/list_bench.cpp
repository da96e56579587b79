// Times the found-files list at the engines' row limit: filling it from the catalogue and
// sorting it by each column, each time until the list has been drawn again.
//
//   list_bench [ROWS] [LIMIT_SECONDS]      defaults: 100000 rows, 0.3 s
//
// Prints one line per step with the median of five runs; exits with 1 when a step takes longer
// than the limit. Runs headless unless QT_QPA_PLATFORM says otherwise.

#include <QApplication>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "core/catalogue/app_data.h"
#include "gui/scan/custom_list.h"

namespace {

using vellora::AppData;
using vellora::CCustomList;
using vellora::FoundRow;

// A catalogue shaped like a large NTFS scan: mixed-case names, a few dozen types, nested
// folders, sizes up to a terabyte, dates over twenty years, some without a date.
void MakeCatalogue(AppData& data, std::size_t rows) {
    std::mt19937_64 random(20091203);
    const char* types[] = {"txt", "doc", "jpg", "pdf", "xls", "dll", "exe", "bin", "",    "tmp",
                           "log", "ini", "gif", "bmp", "zip", "mp3", "avi", "htm", "xml", "dat"};
    const char* words[] = {"Report", "holiday", "IMG",     "Budget", "notes", "Setup",   "backup",
                           "Thumbs", "readme",  "Invoice", "draft",  "~WRL",  "Copy of", "Temp"};
    data.ClearCatalogue();
    data.m_diskRoot = "/dev/sdb1/";
    for (std::size_t i = 0; i < rows; ++i) {
        FoundRow row;
        const char* type = types[random() % std::size(types)];
        row.name = std::string(words[random() % std::size(words)]) + " " +
                   std::to_string(random() % 100000) + (*type != 0 ? "." : "") + type;
        row.type = type;
        const std::string folder = words[random() % std::size(words)];
        row.folder =
            data.m_folderTree.Path(vellora::kVolumeRoot, {folder, std::to_string(random() % 500)});
        row.size = random() % 5 == 0 ? random() % (1ULL << 40) : random() % 1000000;
        if (random() % 50 != 0) {
            vellora::CalendarFields& f = row.modified.fields;
            row.modified.kind = vellora::TimeKind::Local;
            f.month = static_cast<std::uint8_t>(random() % 12 + 1);
            f.day = static_cast<std::uint8_t>(random() % 28 + 1);
            f.year = static_cast<std::uint16_t>(random() % 20 + 2000);
            f.hour = static_cast<std::uint8_t>(random() % 24);
            f.minute = static_cast<std::uint8_t>(random() % 60);
            f.second = static_cast<std::uint8_t>(random() % 60);
        }
        row.chance = int(random() % 99 + 1);
        row.recordNumber = static_cast<std::uint32_t>(i + 16);
        data.AppendNtfsRow(row);
    }
    data.m_foundCount = rows;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Seconds of one step, including the redraw it causes.
template <class Step>
double Time(QApplication& app, CCustomList& list, Step step) {
    QElapsedTimer timer;
    timer.start();
    step();
    list.viewport()->repaint();
    app.processEvents();
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const std::size_t rows = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
    const double limit = argc > 2 ? std::strtod(argv[2], nullptr) : 0.3;
    constexpr int kRuns = 5;

    AppData data;
    MakeCatalogue(data, rows);
    CCustomList list(data);
    list.resize(1000, 700);
    list.show();
    app.processEvents();

    bool withinLimit = true;
    auto report = [&](const char* step, const std::vector<double>& times) {
        const double median = Median(times);
        const double worst = *std::max_element(times.begin(), times.end());
        const bool ok = median < limit;
        withinLimit = withinLimit && ok;
        std::printf("%-42s %8.3f s median %8.3f s worst  %s\n", step, median, worst,
                    ok ? "ok" : "TOO SLOW");
    };

    std::printf("found-files list, %zu rows, limit %.2f s\n", rows, limit);
    std::vector<double> fills;
    for (int run = 0; run < kRuns; ++run) {
        list.DeleteAllItems();
        app.processEvents();
        fills.push_back(Time(app, list, [&] { list.FillRows(); }));
    }
    report("fill", fills);

    for (int column = 0; column < 7; ++column) {
        const QString header = vellora::FoundFilesModel::HeaderText(column);
        std::vector<double> ascending, descending;
        for (int run = 0; run < kRuns; ++run) {
            CCustomList::s_sortColumn = -1;
            list.DeleteAllItems();
            list.FillRows();
            // A few selected rows travel with the sort, as they do for a person.
            list.selectionModel()->select(
                QItemSelection(list.model()->index(10, 0), list.model()->index(19, 6)),
                QItemSelectionModel::ClearAndSelect);
            app.processEvents();
            ascending.push_back(
                Time(app, list, [&] { list.SortByColumn(column, Qt::LeftButton); }));
            descending.push_back(
                Time(app, list, [&] { list.SortByColumn(column, Qt::LeftButton); }));
        }
        report(qPrintable("sort by " + header + ", ascending"), ascending);
        report(qPrintable("sort by " + header + ", descending"), descending);
    }
    return withinLimit ? 0 : 1;
}
