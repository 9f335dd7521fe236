/*
 * Downloads one stored screen image from the counter and saves it as a bitmap file. The busy
 * caption and takePort make the screenshot the port's holder; then the timestamp and the picture
 * are asked for in turn over the user connection. The timestamp both says whether the image exists
 * and names the proposed file. Every path after the port is taken ends in restoreIdle or
 * endWithFailure, which restore the caption and give the port back so the poll's timer may run
 * again.
 */
#include "screenshot/screenshot_download.h"

#include <QFile>
#include <memory>

#include "link/connection.h"
#include "link/port_hand_over.h"
#include "link/protocol.h"
#include "platform/dialogs.h"
#include "platform/format.h"
#include "screenshot/bitmap.h"
#include "widgets/paint_at_once.h"
#include "window/file_messages.h"
#include "window/telvar.h"

namespace {

const QString kIdleCaption = QStringLiteral("Download Screenshot");

// The buttons are tried in order; when none of the first three is checked, the last image is
// chosen.
int chosenImage(const TELVAR& window) {
  if (window.SS1.isChecked()) return kFirstScreenImage;
  if (window.SS2.isChecked()) return kFirstScreenImage + 1;
  if (window.SS3.isChecked()) return kFirstScreenImage + 2;
  return kLastScreenImage;
}

void restoreIdle(TELVAR& window) {
  window.DSButton.setText(kIdleCaption);
  givePortBack(window, PortHolder::Screenshot);
}

// A failure is told with the caption already back, and before the poll may use the port again.
void endWithFailure(TELVAR& window, const QString& text) {
  window.DSButton.setText(kIdleCaption);
  window.platform.dialogs.message(&window, text);
  givePortBack(window, PortHolder::Screenshot);
}

}  // namespace

// Day, month and two-digit year, then hour, minute and second, each as two digits, giving
// kavscreenshot_DDMMYY_hhmmss.bmp.
QString proposedScreenshotName(QByteArrayView timestamp) {
  const CounterTimestamp at = decodeCounterTimestamp(timestamp);
  return QStringLiteral("kavscreenshot_") + formatTwoDigits(at.day) + formatTwoDigits(at.month) +
         formatTwoDigits(at.yearInCentury()) + QStringLiteral("_") + formatTwoDigits(at.hour) +
         formatTwoDigits(at.minute) + formatTwoDigits(at.second) + QStringLiteral(".bmp");
}

std::optional<QString> writeScreenshotFile(const QString& path, const QByteArray& bytes) {
  // An existing file is removed first; if that fails, its message ends the write.
  if (std::optional<QString> failure = deleteExistingFile(path)) return failure;
  QString failure;
  const std::unique_ptr<QFile> target = createNewFile(path, failure);
  if (!target) return failure;
  if (!writeWhole(*target, bytes.constData(), bytes.size()))
    failure = fileFailure(QStringLiteral("write"), path, target->errorString());
  // A close failure is reported only when the write has not already failed, so the first failure's
  // message is kept.
  if (!closedCleanly(*target) && failure.isEmpty())
    failure = fileFailure(QStringLiteral("close"), path, target->errorString());
  if (failure.isEmpty()) return std::nullopt;
  // A picture cut short is no picture.
  if (const QString line = removeUnfinishedFile(path); !line.isEmpty())
    failure += QLatin1Char('\n') + line;
  return failure;
}

void TELVAR::DSButton_Action() {
  // A running history download keeps the port, so the screenshot is refused before the caption or
  // the port changes.
  if (portHolder(*this) == PortHolder::HistoryReader) {
    platform.dialogs.message(this, QStringLiteral("Downloading history.") + QStringLiteral("\n") +
                                       QStringLiteral("Please wait."));
    return;
  }
  // The caption goes first: from here portHolder reports Screenshot, so the poll's timer starts no
  // run while takePort waits for a running poll.
  DSButton.setText(kScreenshotBusyCaption);
  paintAtOnce(DSButton);  // the window is held from here to the end
  takePort(*this, PortHolder::Screenshot);
  const int image = chosenImage(*this);

  const std::optional<QByteArray> timestamp =
      askOverUserConnection(*this, timestampQuestion(image));
  if (!timestamp) {
    endWithFailure(*this, QStringLiteral("Failed to download. Please try again."));
    return;
  }
  // An empty slot ends the download here, and the picture is never asked for.
  if (timestampMarksNoImage(*timestamp)) {
    platform.dialogs.message(this, QStringLiteral("Screenshot ") + QString::number(image) +
                                       QStringLiteral(" not found."));
    restoreIdle(*this);
    return;
  }

  const std::optional<QByteArray> picture = askOverUserConnection(*this, pictureQuestion(image));
  if (!picture) {
    endWithFailure(*this, QStringLiteral("Download Failed."));
    return;
  }
  // Only the 1024 picture bytes are converted; the end byte that follows them is left out.
  const QByteArray bitmap = PictureToBitmap(picture->left(kPictureBytes));

  file = platform.dialogs.saveFile(this, proposedScreenshotName(*timestamp));
  // A cancelled save dialog writes nothing and ends without a message.
  if (file) {
    if (const std::optional<QString> failure = writeScreenshotFile(*file, bitmap)) {
      endWithFailure(*this, *failure);
      return;
    }
    platform.dialogs.message(this, QStringLiteral("Download Finished."));
  }
  restoreIdle(*this);
}
