// The QApplication the ui tests run in, and their screenshots.
#include "qt_test_app.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QWidget>

#include "support/test_env.h"

namespace telvano::test {
namespace {

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Has to come before the QApplication is made, as Qt picks its platform plugin there.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication keeps references to argc and argv for its whole life, so they are static and
    // not locals.
    static int argc = 1;
    static char name[] = "telvano_ui_tests";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
  }
  void TearDown() override {
    delete app_;
    app_ = nullptr;
  }

 private:
  QApplication* app_ = nullptr;
};

// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// environment, so nothing here deletes it.
[[maybe_unused]] ::testing::Environment* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

std::string SaveShot(QWidget& widget, const std::string& name) {
  const std::string folder = BinaryPath("artifacts");
  QDir().mkpath(QString::fromStdString(folder));
  std::string path = folder + "/" + name + ".png";
  widget.grab().save(QString::fromStdString(path));
  return path;
}

}  // namespace telvano::test
