// SPDX-License-Identifier: MIT
// A Qt 5 test client: one window holding a focused QPlainTextEdit, logging its whole text
// and the pointer and key events the window sees. Single-threaded (Qt's event loop).
//
//   qt5_text_view [--fullscreen] [--size WxH] [--title T] [--out FILE]
//
// The options and the JSON lines it writes are described in text_client_log.h. Qt picks
// the platform from QT_QPA_PLATFORM (wayland, xcb) and the input method from
// QT_IM_MODULE (ibus, or none), as any Qt application does.
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QSocketNotifier>
#include <QWheelEvent>
#include <QWindow>
#include <csignal>

#include "tests/support/text_client_log.h"

namespace {

int buttonNumber(Qt::MouseButton b) {
  switch (b) {
    case Qt::LeftButton: return 1;
    case Qt::MiddleButton: return 2;
    case Qt::RightButton: return 3;
    default: return 0;
  }
}

// Sees each input event once, as it reaches the top-level QWindow, and lets it go on.
class EventLog : public QObject {
 public:
  bool eventFilter(QObject* target, QEvent* e) override {
    if (!target->isWindowType()) return false;
    switch (e->type()) {
      case QEvent::Expose:
        if (!exposed_ && static_cast<QWindow*>(target)->isExposed()) {
          exposed_ = true;
          text_client::ready();
        }
        break;
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick: {
        auto* m = static_cast<QMouseEvent*>(e);
        int b = buttonNumber(m->button());
        bool second = e->type() == QEvent::MouseButtonDblClick;
        text_client::button(b, true, m->windowPos().x(), m->windowPos().y());
        text_client::click(b, second ? 2 : 1, m->windowPos().x(), m->windowPos().y());
        break;
      }
      case QEvent::MouseButtonRelease: {
        auto* m = static_cast<QMouseEvent*>(e);
        text_client::button(buttonNumber(m->button()), false, m->windowPos().x(),
                            m->windowPos().y());
        break;
      }
      case QEvent::Wheel: {
        auto* w = static_cast<QWheelEvent*>(e);
        QPoint a = w->angleDelta();
        if (!a.isNull()) text_client::scroll(-a.x() / 120.0, -a.y() / 120.0);
        break;
      }
      case QEvent::KeyPress: {
        auto* k = static_cast<QKeyEvent*>(e);
        Qt::KeyboardModifiers m = k->modifiers();
        text_client::key(k->nativeVirtualKey(), m & Qt::ShiftModifier, m & Qt::ControlModifier,
                         m & Qt::AltModifier, m & Qt::MetaModifier);
        break;
      }
      default:
        break;
    }
    return false;
  }

 private:
  bool exposed_ = false;
};

int signalPipe[2] = {-1, -1};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  text_client::Options options = text_client::parseOptions(argc, argv);

  QPlainTextEdit edit;
  edit.setWindowTitle(QString::fromStdString(options.title));
  edit.resize(options.width, options.height);
  auto logText = [&] { text_client::text(options, edit.toPlainText().toStdString()); };
  QObject::connect(&edit, &QPlainTextEdit::textChanged, logText);

  EventLog log;
  app.installEventFilter(&log);

  // Signals reach the event loop through a socket pair: the handler only writes a byte.
  socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe);
  QSocketNotifier notifier(signalPipe[1], QSocketNotifier::Read);
  QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
    char sig = 0;
    if (read(signalPipe[1], &sig, 1) != 1) return;
    logText();
    if (sig != SIGUSR1) app.quit();
  });
  struct sigaction sa = {};
  sa.sa_handler = [](int sig) {
    char c = static_cast<char>(sig);
    (void)!write(signalPipe[0], &c, 1);
  };
  sigaction(SIGUSR1, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);

  QObject::connect(&app, &QGuiApplication::focusWindowChanged,
                   [](QWindow* w) { text_client::focus(w != nullptr); });
  if (options.fullscreen)
    edit.showFullScreen();
  else
    edit.show();
  edit.setFocus();
  return app.exec();
}
