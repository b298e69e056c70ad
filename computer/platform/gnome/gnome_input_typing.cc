// SPDX-License-Identifier: MIT
#include "computer/platform/gnome/gnome_input_typing.h"

#include <glib.h>

#include "computer/platform/helper_error.h"
#include "computer/platform/gnome/gnome_input_events.h"
#include "computer/platform/gnome/gnome_input_plan.h"

namespace computer::gnome {

namespace {

using namespace std::chrono_literals;

constexpr uint32_t EVDEV_LEFTCTRL = 29;
constexpr uint32_t EVDEV_V = 47;

// The keysyms every layout types: what is typed when the layout cannot be read.
std::set<uint32_t> basicKeysyms() {
  std::set<uint32_t> s = {0xff0d, 0xff09, 0xff08, 0xff1b, 0xffff};
  for (uint32_t c = 0x20; c < 0x7f; ++c) s.insert(c);
  return s;
}

// Gives the user's engine back when typing ends, by any path.
struct EngineScope {
  IbusTextEngine* engine;
  ~EngineScope() {
    if (engine) engine->deactivate();
  }
};

}  // namespace

std::u16string utf16Of(const std::string& utf8) {
  glong units = 0;
  gunichar2* converted =
      g_utf8_to_utf16(utf8.data(), static_cast<glong>(utf8.size()), nullptr, &units, nullptr);
  if (!converted) return {};
  std::u16string out(reinterpret_cast<const char16_t*>(converted), static_cast<size_t>(units));
  g_free(converted);
  return out;
}

GnomeTypist::GnomeTypist(RemoteInput& input, LayoutReader* layout, IbusTextEngine* engine,
                         RemoteClipboard* clipboard, TypingOptions options)
    : input_(input), layout_(layout), engine_(engine), clipboard_(clipboard), options_(options) {}

TypingReport GnomeTypist::type(const std::u16string& text) {
  if (!input_.primeKeyboard())
    throw HelperError::bad("could not create a key event");
  std::u16string rest = text;
  TypingReport report;
  EngineScope scope{nullptr};
  // Any text goes through the engine when it reaches the client: gnome-shell passes the
  // keys of an IBus client on asynchronously, with the modifiers of the moment it passes
  // them, so Shift pressed for a keysym is often released by then ("Hello!" arrives as
  // "hello1"), and a commit overtakes keys still on their way.
  std::vector<TextRun> commits = planForEngine(text);
  bool committable = false;
  for (const TextRun& run : commits) committable |= run.kind == TextRun::Kind::Engine;
  if (committable && options_.useEngine && engine_ && engine_->activate()) {
    if (!options_.keepEngine) scope.engine = engine_;
    size_t i = 0;
    for (; i < commits.size(); ++i) {
      if (commits[i].kind == TextRun::Kind::Keysyms) {
        typeKeysyms(commits[i].keysyms);
      } else if (typeThroughEngine(commits[i].utf8)) {
        ++report.engineRuns;
      } else {
        break;
      }
    }
    // Every run went to the engine and the client took the last one: nothing is left
    // on its way.
    if (i == commits.size() && report.engineRuns == static_cast<int>(commits.size()) &&
        engine_->lastCommitTaken())
      return report;
    if (i == commits.size()) return finish(report);
    report.engineMissed = true;
    // The engine does not reach the client (or stopped reaching it): the rest goes the
    // other ways.
    std::string left;
    for (; i < commits.size(); ++i) left += commits[i].utf8;
    rest = utf16Of(left);
  }
  std::set<uint32_t> layout;
  if (auto read = layout_ ? layout_->typeable(500ms) : std::nullopt) layout = *read;
  else layout = basicKeysyms();
  for (const TextRun& run : planText(rest, layout)) {
    if (run.kind == TextRun::Kind::Keysyms) {
      typeKeysyms(run.keysyms);
      ++report.keysymRuns;
    } else if (options_.useClipboard && clipboard_ && paste(run.utf8)) {
      ++report.clipboardRuns;
    } else {
      input_.releaseAll();
      throw HelperError::bad(
          "the focused application takes no text beyond the keyboard layout: it uses no "
          "IBus input method and did not paste from the clipboard");
    }
  }
  return finish(report);
}

TypingReport GnomeTypist::finish(const TypingReport& report) {
  if (!input_.flush()) throw HelperError::bad("could not create a key event");
  return report;
}

void GnomeTypist::typeKeysyms(const std::vector<uint32_t>& keysyms) {
  for (uint32_t k : keysyms) {
    input_.keysym(k, true);
    input_.keysym(k, false);
  }
}

bool GnomeTypist::typeThroughEngine(const std::string& utf8) {
  auto result = engine_->commit(
      utf8,
      [&] {
        input_.keycode(IBUS_TRIGGER_EVDEV, true);
        input_.keycode(IBUS_TRIGGER_EVDEV, false);
      },
      options_.engineWait);
  return result == IbusTextEngine::Commit::Done;
}

bool GnomeTypist::paste(const std::string& utf8) {
  if (!clipboard_ || !clipboard_->enable()) return false;
  // Without the user's content in hand the clipboard is not touched.
  auto saved = clipboard_->save(2s);
  if (!saved) return false;
  uint64_t before = clipboard_->served();
  if (!clipboard_->offer(textContent(utf8))) {
    clipboard_->offer(*saved);
    return false;
  }
  // Mutter copies every new selection at once; a paste is a request after that one.
  clipboard_->waitServed(before, 200ms);
  uint64_t mark = clipboard_->served();
  ChordSender(input_, engine_).chord({EVDEV_LEFTCTRL}, EVDEV_V);
  bool pasted = clipboard_->waitServed(mark, options_.pasteWait);
  // The user's content again; mutter's copy of it is what stays once the helper ends.
  uint64_t restoring = clipboard_->served();
  clipboard_->offer(*saved);
  clipboard_->waitServed(restoring, 200ms);
  return pasted;
}

}  // namespace computer::gnome
