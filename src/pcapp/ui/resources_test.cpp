// The addresses the program and the QML rely on: main.qml and the other files
// loaded by address under qrc:/ui, the module's listing beside them and under
// the module's name, and the art of every image that the QML and the C++
// name, at the sizes the code computes from.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QImage>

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

// Every image name in the module's QML and in the application's C++.
std::set<std::string> NamedImages() {
  std::set<std::string> names;
  static const std::regex qmlImage(R"re("(?:\.\./images/|qrc:/images/)([\w\-]+\.(?:png|jpg))")re");
  QDirIterator qml(":/ui", {"*.qml"}, QDir::Files);
  while (qml.hasNext()) {
    const std::string text = ReadResource(qml.next()).toStdString();
    for (auto it = std::sregex_iterator(text.begin(), text.end(), qmlImage); it != std::sregex_iterator(); ++it) {
      names.insert((*it)[1].str());
    }
  }
  static const std::regex cppImage(R"re(":/images/([\w\-]+\.(?:png|jpg))")re");
  const fs::path sources = fs::path(KELVO_UI_SOURCE_DIR).parent_path();
  for (const auto& entry : fs::recursive_directory_iterator(sources)) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".cpp" && ext != ".h") continue;
    if (entry.path().filename().string().find("_test") != std::string::npos) continue;
    std::ifstream in(entry.path());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (auto it = std::sregex_iterator(text.begin(), text.end(), cppImage); it != std::sregex_iterator(); ++it) {
      names.insert((*it)[1].str());
    }
  }
  return names;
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
  EXPECT_GE(count, 125);
}

}  // namespace
