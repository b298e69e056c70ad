// SPDX-License-Identifier: MIT
// Typing a run of text on KWin: through keys of the compositor's layout when every
// character has one, else all of it in one paste through the clipboard route, so that no
// key can overtake text an application fetches late. Main thread; borrows the devices.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "computer/platform/kde/clipboard.h"
#include "computer/platform/kde/fake_input.h"
#include "computer/platform/kde/layout_keys.h"

namespace computer::kde {

// The strokes that type every code point, or nullopt when one has no key in the layout.
std::optional<std::vector<Stroke>> strokesFor(const std::vector<char32_t>& text,
                                              const LayoutKeys& keys);

// The text as UTF-8, for the clipboard.
std::string utf8Of(const std::vector<char32_t>& text);

// How long an application may take to fetch pasted text (a busy or briefly stopped one
// included) before typing fails.
inline constexpr std::chrono::milliseconds FETCH_PATIENCE{5000};

// Presses and releases the strokes' keys, modifiers around each; waits until KWin has
// handled them. False when KWin is gone or does not read.
bool typeStrokes(FakeInput& input, const std::vector<Stroke>& strokes);

// Offers the text on the clipboard, presses the paste chord (Control+V, with Shift for a
// terminal), waits until an application fetched it; the saved selection goes back a
// moment later, once no more text follows.
// Raises HelperError when the clipboard cannot carry it or no application takes it.
void pasteText(FakeInput& input, Clipboard& clipboard, const LayoutKeys& keys,
               const std::string& utf8, bool terminal);

}  // namespace computer::kde
