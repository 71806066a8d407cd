#pragma once
// The ui tests run on Qt's "offscreen" platform with one QApplication for
// the whole program (made by a global test environment). Screenshots of
// controls go to build/artifacts/.

#include <string>

class QWidget;

namespace telvano::test {

// Saves `widget` as build/artifacts/<name>.png; returns the path.
std::string SaveShot(QWidget& widget, const std::string& name);

}  // namespace telvano::test
