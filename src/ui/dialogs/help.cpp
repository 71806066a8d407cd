#include "ui/dialogs/help.h"

#include <QCoreApplication>
#include <QUrl>

#include "platform/shell/open_url.h"

namespace telvano {

std::string ManualUrl(const std::string& programFolder, int helpContext) {
  QUrl url = QUrl::fromLocalFile(QString::fromStdString(programFolder) + "/manual/index.html");
  if (helpContext > 0) url.setFragment(QStringLiteral("context-%1").arg(helpContext));
  return url.toString(QUrl::FullyEncoded).toStdString();
}

bool OpenManual(int helpContext) {
  return platform::OpenWithDesktop(ManualUrl(QCoreApplication::applicationDirPath().toStdString(), helpContext));
}

}  // namespace telvano
