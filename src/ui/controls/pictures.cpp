#include "ui/controls/pictures.h"

#include <cstring>

#include <QPixmapCache>
#include <QString>

namespace telvano {

QPixmap LoadPicture(const char* name) {
  QString key = QStringLiteral("telvano:") + QString::fromLatin1(name);
  QPixmap pixmap;
  if (QPixmapCache::find(key, &pixmap)) return pixmap;
  for (const EmbeddedPicture* p = kEmbeddedPictures; p->name; ++p) {
    if (std::strcmp(p->name, name) != 0) continue;
    pixmap.loadFromData(p->data, static_cast<uint>(p->size), "PNG");
    QPixmapCache::insert(key, pixmap);
    break;
  }
  return pixmap;
}

QIcon LoadIcon(int id) {
  QIcon icon;
  switch (id) {
    case 1:
      icon.addPixmap(LoadPicture("icon_1_16"));
      icon.addPixmap(LoadPicture("icon_1"));
      break;
    case 801:
      icon.addPixmap(LoadPicture("arrow_801"));
      break;
    default:
      break;
  }
  return icon;
}

}  // namespace telvano
