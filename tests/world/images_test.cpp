// Entity images: accepted files, the limits and texts, replacing and removing.

#include <gmock/gmock.h>

#include <fstream>

#include "world_fixture.hpp"

namespace tolvan::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Uploads and deletes entity images through the command table and checks three views of the
// result: the answer, the entity's featured_image and the files in the project's assets/entities
// directory. A test first writes a source picture under the home directory, then passes its path
// along with an entity type and id. Stored files are named by the id plus the extension, so the
// directory listing shows what was replaced, kept or removed.
class ImageTest : public WorldTest {
protected:
    // The content is just filler bytes, so a case turns on the file's name and size. The temporary
    // stream closes at the end of its statement, which flushes the bytes before the path is handed
    // on.
    fs::path source(const std::string& name, std::size_t size = 16) {
        fs::create_directories(home.path() / "pictures");
        auto path = home.path() / "pictures" / name;
        std::ofstream(path, std::ios::binary) << std::string(size, 'x');
        return path;
    }
    // Returns the raw value without requiring success: a path string when the upload is accepted,
    // an object with a message when it is refused.
    json upload(const std::string& type, const std::string& id, const fs::path& path) {
        return call("upload_entity_image", {{"entityType", type}, {"entityId", id}, {"sourcePath", path.string()}})
            .value;
    }
    fs::path images() { return *project_dir(project_id) / "assets" / "entities"; }
    // A directory that does not exist yet counts as empty, because iterating it would throw.
    // Iteration order is unspecified, hence the sort.
    std::vector<std::string> files() {
        std::vector<std::string> out;
        if (!fs::exists(images())) return out;
        for (const auto& e : fs::directory_iterator(images())) out.push_back(e.path().filename().string());
        std::ranges::sort(out);
        return out;
    }
};

TEST_F(ImageTest, AcceptedFilesAreStoredUnderTheEntityId) {
    const auto id = add_character("Ann");
    EXPECT_EQ(upload("character", id, source("photo.JPG")), "assets/entities/" + id + ".jpg");
    EXPECT_EQ(ok("get_all_characters")[0]["featured_image"], "assets/entities/" + id + ".jpg");

    // A new image replaces the old one of another extension.
    EXPECT_EQ(upload("character", id, source("image.jpeg", world::MAX_ENTITY_IMAGE_BYTES)),
              "assets/entities/" + id + ".jpeg");
    EXPECT_EQ(files(), (std::vector<std::string>{id + ".jpeg"}));
    // The limit is inclusive: a file of exactly this size is stored whole, while one byte more is
    // refused in the table below.
    EXPECT_EQ(fs::file_size(images() / (id + ".jpeg")), world::MAX_ENTITY_IMAGE_BYTES);

    const std::string entry = ok("add_world_entry", {{"name", "Map"}, {"category", "map"}})["id"];
    EXPECT_EQ(upload("world_entry", entry, source("map.webp")), "assets/entities/" + entry + ".webp");
    EXPECT_EQ(ok("get_all_world_entries")[0]["featured_image"], "assets/entities/" + entry + ".webp");

    // An id without a row still gets its file; the record update changes nothing.
    const auto stranger = new_uuid();
    EXPECT_TRUE(upload("item", stranger, source("x.png")).is_string());

    EXPECT_EQ(ok("delete_entity_image", {{"entityType", "character"}, {"entityId", id}}), nullptr);
    EXPECT_EQ(ok("get_all_characters")[0]["featured_image"], "");
    EXPECT_EQ(ok("delete_entity_image", {{"entityType", "character"}, {"entityId", id}}), nullptr);
    // The two files left are the map's .webp and the stranger's .png, so deleting goes by id.
    EXPECT_EQ(files().size(), 2u);
}

TEST_F(ImageTest, RefusalsAsATable) {
    const auto id = add_character("Ann");
    struct Case {
        std::string type;
        std::string entity_id;
        fs::path path;
        std::string message;
    };
    // This file is not created and also has an unsupported extension; the expected text shows that
    // existence is checked before format.
    const auto missing = home.path() / "nowhere.bmp";
    // A name such as ".png" has no extension in std::filesystem terms, so it is reported as '.'.
    // Sizes are printed in units of 1,048,576 bytes with one decimal: 3,500,000 bytes give 3.3.
    const std::vector<Case> cases = {
        {"character", id, missing, "Project not found at path: " + missing.string()},
        {"character", id, source("noext"),
         "Invalid project: Unsupported image format '.'. Use jpg, png, gif, or webp."},
        {"character", id, source(".png"), "Invalid project: Unsupported image format '.'. Use jpg, png, gif, or webp."},
        {"character", id, source("a.BMP"),
         "Invalid project: Unsupported image format '.bmp'. Use jpg, png, gif, or webp."},
        {"character", id, source("big.png", world::MAX_ENTITY_IMAGE_BYTES + 1),
         "Invalid project: Image is too large (2.0 MB). Maximum size is 2 MB."},
        {"character", id, source("huge.png", 3'500'000),
         "Invalid project: Image is too large (3.3 MB). Maximum size is 2 MB."},
        {"world", id, source("a.png"), "Invalid project: Unknown entity type: world"},
        {"Character", id, source("a.png"), "Invalid project: Unknown entity type: Character"},
        // The id names the file: only the UUID text form may pass.
        {"character", "../../escape", source("a.png"), "Invalid project: Invalid entity id: ../../escape"},
    };
    for (const auto& c : cases) {
        auto answer = upload(c.type, c.entity_id, c.path);
        ASSERT_TRUE(answer.is_object()) << c.path;
        EXPECT_EQ(answer["message"], c.message) << c.path;
    }
    EXPECT_EQ(files(), std::vector<std::string>{});
    // From assets/entities, "../../escape" leads to the project directory itself, so that is where
    // a stray file would land.
    EXPECT_FALSE(fs::exists(*project_dir(project_id) / "escape.png"));
}

TEST_F(ImageTest, DeletingWithAnUnknownTypeRemovesTheFilesThenFails) {
    const auto id = add_character("Ann");
    upload("character", id, source("a.gif"));
    EXPECT_EQ(error("delete_entity_image", {{"entityType", "world"}, {"entityId", id}}),
              "Invalid project: Unknown entity type: world");
    EXPECT_EQ(files(), std::vector<std::string>{});
    EXPECT_THAT(error("delete_entity_image", {{"entityType", "character"}, {"entityId", "../x"}}),
                HasSubstr("Invalid entity id"));
}

}  // namespace
}  // namespace tolvan::testing
