// The addresses the program and the QML rely on: main.qml and the other files
// loaded by address under qrc:/ui, the module's listing beside them and under
// the module's name, and the art of every image that the QML and the C++
// name, at the sizes the code computes from and the table art/images.txt
// gives, each keeping the pixel rules of its kind.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QImage>

#include "util/util_test_support.h"

namespace fs = std::filesystem;

namespace {

QString ReadResource(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QString();
  return QString::fromUtf8(file.readAll());
}

std::set<std::string> Lines(const QString& text) {
  std::set<std::string> lines;
  std::istringstream in(text.toStdString());
  for (std::string line; std::getline(in, line);) lines.insert(line);
  return lines;
}

TEST(ResourcesTest, FilesLoadedByAddressLieUnderUiOutsideTheListing) {
  const QString listing = ReadResource(":/ui/qmldir");
  ASSERT_FALSE(listing.isEmpty());
  EXPECT_EQ(ReadResource(":/com/kelvo/qml/qmldir"), listing);
  const std::set<std::string> lines = Lines(listing);
  EXPECT_TRUE(lines.count("module com.kelvo.qml"));
  EXPECT_TRUE(lines.count("prefer :/ui/"));
  for (const char* file : {"main.qml", "library_mgmt.qml", "notification_app_update_required.qml",
                           "notification_try_batch_process.qml", "notification_try_filters_panel.qml"}) {
    SCOPED_TRACE(file);
    EXPECT_TRUE(QFile::exists(QString(":/ui/") + file));
    EXPECT_EQ(listing.indexOf(file), -1);
  }
}

TEST(ResourcesTest, TheListingNamesTypesApartFromTheirFiles) {
  const std::set<std::string> lines = Lines(ReadResource(":/ui/qmldir"));
  const char* const entries[] = {
      "TextField 1.0 text_field.qml",       "FormField 1.0 form_field.qml",
      "HintTextInput 1.0 hinttextinput.qml", "CheckBox 1.0 checkbox.qml",
      "DropDown 1.0 dropdown.qml",           "Slider 1.0 slider.qml",
      "LButton 1.0 lbutton.qml",             "BorderButton 1.0 border_button.qml",
      "ImageButton 1.0 imagebutton.qml",     "ScrollBar 1.0 scrollbar.qml",
      "ProgressBar 1.0 progressbar.qml",     "ProgressBarLarge 1.0 progressbar_large.qml",
      "EventView 1.0 eventview.qml",         "PictureView 1.0 pictureview.qml",
      "UploadConfirmation 1.0 upload_confirm.qml", "CountryDropDown 1.0 country_menu.qml",
  };
  for (const char* entry : entries) {
    SCOPED_TRACE(entry);
    EXPECT_TRUE(lines.count(entry));
  }
  // Every listed file is in the resources; the listing has no file that is not.
  int types = 0;
  for (const std::string& line : lines) {
    std::smatch m;
    static const std::regex entry(R"(^([A-Z]\w*) 1\.0 (\w+\.qml)$)");
    if (!std::regex_match(line, m, entry)) continue;
    ++types;
    EXPECT_TRUE(QFile::exists(QString::fromStdString(":/ui/" + m[2].str()))) << line;
  }
  // The listing's types that are QML files; the items written in C++ (the
  // camera item among them) register apart.
  EXPECT_EQ(types, 55);
}

void AddMatches(const std::string& text, const std::regex& pattern, std::set<std::string>& names,
                const std::string& prefix = "", const std::string& suffix = "") {
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it)
    names.insert(prefix + (*it)[1].str() + suffix);
}

// Every image name in the module's QML and in the application's C++: the
// addresses, the bare file names the views pass on ("notification_alert.png"
// for a message's icon), and the composed ones: the backup dialog's camera
// of each body colour the camera thread names, each filter's button and
// animation.
std::set<std::string> NamedImages() {
  std::set<std::string> names;
  static const std::regex qmlImage(R"re("(?:\.\./images/|qrc:/images/)?([A-Za-z0-9][\w\-]*\.(?:png|jpg))")re");
  QDirIterator qml(":/ui", {"*.qml"}, QDir::Files);
  while (qml.hasNext()) AddMatches(ReadResource(qml.next()).toStdString(), qmlImage, names);
  static const std::regex cppImage(R"re(":/images/([\w\-]+\.(?:png|jpg))")re");
  const fs::path sources = fs::path(KELVO_UI_SOURCE_DIR).parent_path();
  for (const auto& entry : fs::recursive_directory_iterator(sources)) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".cpp" && ext != ".h") continue;
    if (entry.path().filename().string().find("_test") != std::string::npos) continue;
    AddMatches(UtilTest::ReadFile(entry.path()), cppImage, names);
  }
  const std::string colours = UtilTest::ReadFile(sources / "camera" / "camera_thread.cpp");
  const std::string body = colours.substr(colours.find("QString ColourWord("));
  static const std::regex colour(R"re(QStringLiteral\("(\w+)"\))re");
  AddMatches(body.substr(0, body.find("\n}\n")), colour, names, "ftu_camera_", ".png");
  const std::string panel = ReadResource(":/ui/info_panel.qml").toStdString();
  const std::size_t list = panel.find("filterSprites: [");
  const std::string sprites = panel.substr(list, panel.find(']', list) - list);
  static const std::regex sprite(R"re("(\w+)")re");
  AddMatches(sprites, sprite, names, "filter_", ".png");
  AddMatches(sprites, sprite, names, "", "_80x960.png");
  return names;
}

// A row of art/images.txt.
struct ArtRow {
  std::string name;
  int width = 0;
  int height = 0;
  std::string kind;
  std::array<int, 4> borders{};  // left, top, right, bottom
  int frames = 1;
  std::set<std::string> flags;
};

std::vector<ArtRow> ArtTable() {
  std::vector<ArtRow> rows;
  std::ifstream in(fs::path(KELVO_UI_SOURCE_DIR) / "art" / "images.txt");
  for (std::string line; std::getline(in, line);) {
    line = line.substr(0, line.find('#'));
    std::istringstream fields(line);
    ArtRow row;
    std::string borders, flags;
    if (!(fields >> row.name >> row.width >> row.height >> row.kind >> borders >> row.frames >> flags)) continue;
    if (borders != "-") {
      char comma = 0;
      std::istringstream b(borders);
      b >> row.borders[0] >> comma >> row.borders[1] >> comma >> row.borders[2] >> comma >> row.borders[3];
    }
    std::istringstream f(flags);
    for (std::string flag; std::getline(f, flag, ',');)
      if (flag != "-") row.flags.insert(flag);
    rows.push_back(row);
  }
  return rows;
}

TEST(ResourcesTest, EveryNamedImageHasArt) {
  const std::set<std::string> names = NamedImages();
  EXPECT_GT(names.size(), 30u);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const QImage image(QString::fromStdString(":/images/" + name));
    EXPECT_FALSE(image.isNull());
  }
}

// The table names every image the code names, and each of its rows is in the
// resources at the table's size, a strip as a whole number of square frames.
TEST(ResourcesTest, EveryImageIsInTheTableAtItsSizeAndFrameCount) {
  const std::vector<ArtRow> table = ArtTable();
  ASSERT_GT(table.size(), 150u);
  std::set<std::string> rows;
  for (const ArtRow& row : table) rows.insert(row.name);
  for (const std::string& name : NamedImages()) {
    // The tutorial's still is the test camera's render, not a drawing.
    if (name != "ftu_parallax-thumb.jpg") EXPECT_TRUE(rows.count(name)) << name << " has no row";
  }
  for (const ArtRow& row : table) {
    SCOPED_TRACE(row.name);
    const QImage image(QString::fromStdString(":/images/" + row.name));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(row.width, row.height));
    if (row.kind == "strip") {
      EXPECT_EQ(row.frames * row.width, row.height);
    } else {
      EXPECT_EQ(row.frames, 1);
    }
  }
}

// Where a view stretches an image, the table's borders lie within the view's:
// the drawing's corners and edges then never reach the stretched middle.
TEST(ResourcesTest, TheTablesBordersLieWithinEveryViewsBorders) {
  std::map<std::string, ArtRow> table;
  for (const ArtRow& row : ArtTable()) table[row.name] = row;
  static const std::regex source(R"re(source: "\.\./images/([\w\-]+\.png)")re");
  static const std::regex border(R"re(border \{([^}]*)\})re");
  static const std::regex edge(R"re((left|top|right|bottom): (\d+))re");
  int uses = 0;
  QDirIterator qml(":/ui", {"*.qml"}, QDir::Files);
  while (qml.hasNext()) {
    const QString file = qml.next();
    const std::string text = ReadResource(file).toStdString();
    for (std::size_t at = text.find("BorderImage {"); at != std::string::npos; at = text.find("BorderImage {", at + 1)) {
      // The item up to its closing brace; its own source and border come
      // before the items inside it.
      std::size_t end = text.find('{', at);
      for (int depth = 0; end < text.size(); ++end) {
        depth += text[end] == '{' ? 1 : text[end] == '}' ? -1 : 0;
        if (depth == 0) break;
      }
      const std::string block = text.substr(at, end - at);
      std::smatch s, b;
      if (!std::regex_search(block, s, source) || !std::regex_search(block, b, border)) continue;
      const std::string edges = b[1].str();
      std::array<int, 4> view{};
      for (auto it = std::sregex_iterator(edges.begin(), edges.end(), edge); it != std::sregex_iterator(); ++it) {
        static const std::map<std::string, int> index = {{"left", 0}, {"top", 1}, {"right", 2}, {"bottom", 3}};
        view[static_cast<std::size_t>(index.at((*it)[1].str()))] = std::stoi((*it)[2].str());
      }
      SCOPED_TRACE(file.toStdString() + ": " + s[1].str());
      ASSERT_TRUE(table.count(s[1].str()));
      const ArtRow& row = table[s[1].str()];
      EXPECT_EQ(row.kind, "slice");
      for (std::size_t i = 0; i < 4; ++i) EXPECT_LE(row.borders[i], view[i]) << "edge " << i;
      ++uses;
    }
  }
  EXPECT_GT(uses, 30);
}

// The pixel rules of each kind, which a broken or flat render fails.
QRgb Pixel(const QImage& image, int x, int y) { return image.pixel(x, y); }

bool ImageIsFlat(const QImage& image) {
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixel(x, y) != image.pixel(0, 0)) return false;
  return true;
}

// Transparent corners, and a fully opaque pixel somewhere: a mark drawn over
// a picture or a panel, not a box of its own.
void ExpectDrawnOver(const QImage& image, const QRect& area) {
  for (const QPoint corner : {area.topLeft(), area.topRight(), area.bottomLeft(), area.bottomRight()})
    EXPECT_EQ(qAlpha(Pixel(image, corner.x(), corner.y())), 0) << "corner " << corner.x() << "," << corner.y();
  bool opaque = false;
  for (int y = area.top(); y <= area.bottom() && !opaque; ++y)
    for (int x = area.left(); x <= area.right() && !opaque; ++x) opaque = qAlpha(Pixel(image, x, y)) == 255;
  EXPECT_TRUE(opaque) << "nothing opaque in " << area.y();
}

// How far apart two columns (or rows) of a tile are, summed over the channels.
int LineDistance(const QImage& image, int a, int b, bool columns) {
  int distance = 0;
  const int length = columns ? image.height() : image.width();
  for (int i = 0; i < length; ++i) {
    const QRgb p = columns ? Pixel(image, a, i) : Pixel(image, i, a);
    const QRgb q = columns ? Pixel(image, b, i) : Pixel(image, i, b);
    distance += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q)) +
                std::abs(qAlpha(p) - qAlpha(q));
  }
  return distance;
}

TEST(ResourcesTest, EveryImageKeepsTheRulesOfItsKind) {
  for (const ArtRow& row : ArtTable()) {
    SCOPED_TRACE(row.name + " (" + row.kind + ")");
    const QImage image = QImage(QString::fromStdString(":/images/" + row.name)).convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(image.isNull());
    const int w = image.width();
    const int h = image.height();
    EXPECT_EQ(ImageIsFlat(image), row.flags.count("plain") == 1);
    if (row.kind == "strip") {
      // Each frame a step of the motion: none repeats the one before.
      for (int frame = 1; frame < row.frames; ++frame) {
        EXPECT_NE(image.copy(0, frame * w, w, w), image.copy(0, (frame - 1) * w, w, w)) << "frame " << frame;
      }
      if (row.flags.count("over")) {
        for (int frame = 0; frame < row.frames; ++frame) ExpectDrawnOver(image, QRect(0, frame * w, w, w));
      }
    } else if (row.kind == "icon" && row.flags.count("over")) {
      ExpectDrawnOver(image, image.rect());
    } else if (row.kind == "slice") {
      // The stretched middle is even: a row through it inside the left and
      // right borders, a column inside the top and bottom ones.
      const auto [l, t, r, b] = row.borders;
      if (l + r > 0) {
        for (int x = l; x < w - r; ++x) EXPECT_EQ(Pixel(image, x, h / 2), Pixel(image, l, h / 2)) << "x " << x;
      }
      if (t + b > 0) {
        for (int y = t; y < h - b; ++y) EXPECT_EQ(Pixel(image, w / 2, y), Pixel(image, w / 2, t)) << "y " << y;
      }
    } else if (row.kind == "outline") {
      EXPECT_EQ(qAlpha(Pixel(image, w / 2, h / 2)), 0);
      ExpectDrawnOver(image, image.rect());
    } else if (row.kind == "fade") {
      // Tiled down the view: every row the same, its alpha running one way
      // from one side to the other.
      for (int y = 1; y < h; ++y) EXPECT_EQ(image.copy(0, y, w, 1), image.copy(0, 0, w, 1)) << "y " << y;
      const int first = qAlpha(Pixel(image, 0, 0));
      const int last = qAlpha(Pixel(image, w - 1, 0));
      EXPECT_GT(std::abs(first - last), 128);
      for (int x = 1; x < w; ++x) {
        const int step = qAlpha(Pixel(image, x, 0)) - qAlpha(Pixel(image, x - 1, 0));
        EXPECT_TRUE(first > last ? step <= 0 : step >= 0) << "x " << x;
      }
    } else if (row.kind == "tile") {
      // The seam between two copies is no sharper than a step inside the tile.
      for (const bool columns : {true, false}) {
        const int size = columns ? w : h;
        int inside = 0;
        for (int i = 1; i < size; ++i) inside = std::max(inside, LineDistance(image, i - 1, i, columns));
        EXPECT_LE(LineDistance(image, size - 1, 0, columns), inside) << (columns ? "columns" : "rows");
      }
    }
  }
}

TEST(ResourcesTest, ImagesHaveTheSizesTheCodeComputesFrom) {
  const std::map<std::string, QSize> sizes = {
      {"waiting_spinner_small.png", {44, 880}},
      {"waiting_spinner_50x1000.png", {50, 1000}},
      {"spinner_small.png", {24, 480}},
      {"progress_spinner_50x1000.png", {50, 1050}},
      {"progress_spinner_small.png", {44, 880}},
      {"progress_spinner_full.png", {44, 44}},
      {"refocus_crosshair_inner_square.png", {60, 60}},
      {"refocus_crosshair_middle_square.png", {100, 100}},
      {"refocus_crosshair_outer_square.png", {160, 160}},
      {"thumb_frame_normal.png", {152, 152}},
      {"thumb_frame_selected.png", {152, 152}},
      {"thumbnail_starred_icon.png", {30, 30}},
      {"thumbnail_parallax_icon.png", {30, 30}},
      {"oneUp_icon_starred_filled.png", {30, 30}},
      {"oneUp_icon_parallax_filled.png", {30, 30}},
      {"thumbnail_depthIndicator_1.png", {40, 40}},
      {"thumbnail_depthIndicator_2.png", {40, 40}},
      {"thumbnail_depthIndicator_3.png", {40, 40}},
      {"carnival_80x960.png", {80, 960}},
      {"form_field_background.png", {195, 35}},
      {"process_dialog_row_single_bg_normal.png", {490, 70}},
      {"process_dialog_try_one.png", {238, 49}},
      {"progress_bar_background_large.png", {439, 14}},
      {"ftu_parallax-thumb.jpg", {580, 580}},
  };
  for (const auto& [name, size] : sizes) {
    SCOPED_TRACE(name);
    EXPECT_EQ(QImage(QString::fromStdString(":/images/" + name)).size(), size);
  }
}

// Text drawn over the art reads at 4.5:1 against every row of the art behind
// it (the edges of one pixel aside): the views' colours for the story bar's
// title, count and dates and for the process dialog's counts and captions.
TEST(ResourcesTest, TextReadsAgainstTheArtUnderIt) {
  const auto luminance = [](QRgb rgb) {
    const auto channel = [](int value) {
      const double c = value / 255.0;
      return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) + 0.0722 * channel(qBlue(rgb));
  };
  struct Case {
    const char* image;
    std::vector<QRgb> texts;
  };
  const Case cases[] = {
      {"events_divider.png", {0xFF777777, 0xFFA4A4A4}},
      {"events_divider_selected.png", {0xFF000000}},
      {"process_dialog_row_single_bg_normal.png", {0xFF4B4B4B, 0xFF767676}},
      {"process_dialog_row_top_bg_normal.png", {0xFF4B4B4B, 0xFF767676}},
      {"process_dialog_row_middle_bg_normal.png", {0xFF4B4B4B, 0xFF767676}},
      {"process_dialog_row_bottom_bg_normal.png", {0xFF4B4B4B, 0xFF767676}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    const QImage image = QImage(QStringLiteral(":/images/") + QLatin1String(c.image)).convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(image.isNull());
    for (int y = 2; y < image.height() - 2; ++y) {
      const QRgb under = image.pixel(image.width() / 2, y);
      ASSERT_EQ(qAlpha(under), 255) << "y " << y;
      for (const QRgb text : c.texts) {
        const double a = luminance(text), b = luminance(under);
        EXPECT_GE((std::max(a, b) + 0.05) / (std::min(a, b) + 0.05), 4.5)
            << "y " << y << ": " << std::hex << text << " on " << under;
      }
    }
  }
}

// The story's arrow is turned by its view (unturned when the story is open,
// a quarter turn back when closed), so both of its images point down: mirror
// symmetric left to right, their lowest drawn row at the middle.
TEST(ResourcesTest, TheStoryArrowsPointDown) {
  for (const char* name : {"arrow_event.png", "arrow_event_selected.png"}) {
    SCOPED_TRACE(name);
    const QImage image = QImage(QStringLiteral(":/images/") + QLatin1String(name)).convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(image.isNull());
    const int w = image.width();
    int lowest = -1;
    double asymmetry = 0, mass = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < w; ++x) {
        const int alpha = qAlpha(image.pixel(x, y));
        if (alpha > 128) lowest = y;
        asymmetry += std::abs(alpha - qAlpha(image.pixel(w - 1 - x, y)));
        mass += alpha;
      }
    }
    ASSERT_GT(mass, 0);
    EXPECT_LT(asymmetry / mass, 0.1);
    ASSERT_GE(lowest, image.height() / 2);
    double tip = 0, tipMass = 0;
    for (int x = 0; x < w; ++x) {
      tip += x * qAlpha(image.pixel(x, lowest));
      tipMass += qAlpha(image.pixel(x, lowest));
    }
    EXPECT_NEAR(tip / tipMass, (w - 1) / 2.0, 1.0);
  }
}

// The program's icon, the window's and the menu entry's, at each size of the
// theme, drawn (not an empty square).
TEST(ResourcesTest, TheProgramIconComesInEverySize) {
  for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    SCOPED_TRACE(size);
    const QImage icon = QImage(QStringLiteral(":/icons/hicolor/%1x%1/apps/kelvo.png").arg(size))
                            .convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(icon.size(), QSize(size, size));
    EXPECT_EQ(qAlpha(icon.pixel(size / 2, size / 2)), 255);
    EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0);
  }
}

TEST(ResourcesTest, NoTwoImagesLookAlike) {
  std::map<QByteArray, QString> seen;
  int count = 0;
  QDirIterator images(":/images", QDir::Files);
  while (images.hasNext()) {
    const QString path = images.next();
    const QImage image = QImage(path).convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(image.isNull()) << path.toStdString();
    const QByteArray digest = QCryptographicHash::hash(
        QByteArrayView(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()), QCryptographicHash::Sha1);
    const auto [it, inserted] = seen.emplace(digest, path);
    EXPECT_TRUE(inserted) << path.toStdString() << " looks like " << it->second.toStdString();
    ++count;
  }
  EXPECT_GE(count, 185);
}

}  // namespace
