#pragma once
// The program's own pictures (meter bands, icons, the splash picture), built
// into the library from resources/images.

#include <cstddef>

#include <QIcon>
#include <QPixmap>

namespace telvano {

struct EmbeddedPicture {
  const char* name;
  const unsigned char* data;
  size_t size;
};
// Terminated by an entry with a null name.
extern const EmbeddedPicture kEmbeddedPictures[];

// A picture by its file name without ".png" ("ldb_green", "splash");
// a null pixmap when there is none.
QPixmap LoadPicture(const char* name);
// Icon resources by number: 1 the program icon, 801 the split-button arrow.
QIcon LoadIcon(int id);

}  // namespace telvano
