// PDF walks over damaged and odd files: each ends at the right "%%EOF" (or, cut short, after
// its last object) with the right check, and a /Prev chain that loops ends.

#include <gtest/gtest.h>

#include "tests/core/carving/media_carve_test_util.h"

namespace vellora::carving {
namespace {

using media_test::CarvingFixture;
using media_test::Text;
using media_test::Walk;

// Feeds PDFs, some of them damaged on purpose, to the walk and compares the length, check and
// title it reports. Fixtures are damaged by swapping text for other text of the same length, so no
// offset moves and the expected length stays the fixture's size. Inputs built from literals take
// their expected length from the string itself.
std::vector<std::byte> Replace(std::vector<std::byte> bytes, std::string_view from,
                               std::string_view to) {
    std::string s(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Takes the last match, the one nearest the file's end. When the text is missing the
    // expectation fails but the bytes still come back unchanged, as ASSERT cannot be used in a
    // function that returns a value.
    const std::size_t at = s.rfind(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) {
        s.replace(at, from.size(), to);
    }
    return Text(s);
}

TEST(PdfCarverTest, EndsAtTheLastEofWithTheRightCheck) {
    const auto letter = CarvingFixture("letter.pdf");
    const auto updated = CarvingFixture("updated.pdf");
    const std::string body = "%PDF-1.4\n1 0 obj\n<< >>\nendobj\n";
    struct Case {
        const char* what;
        std::vector<std::byte> bytes;
        std::size_t length;
        CarveCheck check;
    };
    // 694 serves twice: as the /Prev that makes the chain loop, and as the length left when the
    // update is cut to 700 bytes. The body is 30 bytes long, and the unfinished object after it is
    // not counted.
    const Case cases[] = {
        {"startxref points at nothing", Replace(letter, "startxref\n393", "startxref\n390"),
         letter.size(), CarveCheck::Broken},
        {"an object is not where the table says",
         Replace(letter, "0000000015 00000 n", "0000000016 00000 n"), letter.size(),
         CarveCheck::Broken},
        {"the /Prev chain loops", Replace(updated, "/Prev 393", "/Prev 694"), updated.size(),
         CarveCheck::Broken},
        {"cut short after an object", Text(body + "2 0 obj\n<< /Len"), body.size(),
         CarveCheck::Broken},
        {"an update cut short",
         Text(std::string(reinterpret_cast<const char*>(updated.data()), 700)), 694,
         CarveCheck::Broken},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto file = Walk("pdf", c.bytes);
        ASSERT_TRUE(file.has_value());
        EXPECT_EQ(file->length, c.length);
        EXPECT_EQ(file->check, c.check);
    }
    EXPECT_FALSE(Walk("pdf", Text("%PDF-1.4\nno objects at all")).has_value());
    EXPECT_FALSE(Walk("pdf", Text("not a PDF, though it ends with\n%%EOF\n")).has_value());
}

TEST(PdfCarverTest, TitleFromXmpWhereNoInfoGivesOne) {
    // The trailer has a /Root but no /Info, so the title has to come from the metadata stream.
    const std::string pdf =
        "%PDF-1.6\n1 0 obj\n<< /Type /Metadata /Length 200 >>\nstream\n"
        "<x:xmpmeta><rdf:RDF><rdf:Description><dc:title><rdf:Alt>"
        "<rdf:li xml:lang=\"x-default\">Holiday \xC3\xA9t\xC3\xA9</rdf:li></rdf:Alt></dc:title>"
        "</rdf:Description></rdf:RDF></x:xmpmeta>\nendstream\nendobj\n"
        "trailer\n<< /Root 1 0 R >>\nstartxref\n0\n%%EOF\n";
    const auto file = Walk("pdf", Text(pdf));
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->length, pdf.size());
    EXPECT_EQ(file->meta.title, "Holiday \xC3\xA9t\xC3\xA9");
}

TEST(PdfCarverTest, CompressedCrossReferencesAreUncheckedAndInfoFoundByItsHeader) {
    const std::string objects =
        "%PDF-1.5\n1 0 obj\n<< /Type /Catalog >>\nendobj\n"
        "2 0 obj\n<< /Title (Stream title) >>\nendobj\n";
    // startxref gives 88, the size of the objects before it, which is where "3 0 obj" begins. The
    // stream is empty, so it yields no offset for the /Info object.
    const std::string pdf = objects +
                            "3 0 obj\n<< /Type /XRef /Size 4 /Info 2 0 R /Length 0 >>\nstream\n"
                            "\nendstream\nendobj\nstartxref\n" +
                            std::to_string(objects.size()) + "\n%%EOF\n";
    // The header of a next file follows directly and must not be counted in the length.
    const auto file = Walk("pdf", media_test::Concat(Text(pdf), Text("%PDF-1.7\n")));
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->length, pdf.size());
    EXPECT_EQ(file->check, CarveCheck::Unchecked);
    EXPECT_EQ(file->meta.title, "Stream title");
}

}  // namespace
}  // namespace vellora::carving
