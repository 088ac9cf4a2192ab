// The Linux backend's key numbering: a keycode's unshifted keysym decides the key, so Shift, Caps
// Lock and Num Lock change nothing; keypad duplicates count as their keys.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include "platform/gtk/x11_keysyms.h"

namespace zestrel::platform::gtk {
namespace {

TEST(X11Keysyms, SlideKeysAndTheirKeypadTwinsMapToTheHostKeys) {
  struct Case {
    unsigned long keysym;
    KeyCode key;
  };
  for (const Case c : {Case{XK_BackSpace, KeyCode::Backspace}, {XK_Return, KeyCode::Enter}, {XK_KP_Enter, KeyCode::Enter},
                       {XK_space, KeyCode::Space}, {XK_Prior, KeyCode::PageUp}, {XK_KP_Prior, KeyCode::PageUp},
                       {XK_Next, KeyCode::PageDown}, {XK_KP_Next, KeyCode::PageDown}, {XK_End, KeyCode::End},
                       {XK_Home, KeyCode::Home}, {XK_Left, KeyCode::Left}, {XK_KP_Left, KeyCode::Left},
                       {XK_Up, KeyCode::Up}, {XK_Right, KeyCode::Right}, {XK_KP_Right, KeyCode::Right},
                       {XK_Down, KeyCode::Down}, {XK_n, KeyCode::N}, {XK_N, KeyCode::N}, {XK_p, KeyCode::P},
                       {XK_P, KeyCode::P}, {XK_Escape, KeyCode::Escape}, {XK_F5, KeyCode::F5},
                       {XK_a, KeyCode{'A'}}, {XK_7, KeyCode{'7'}}, {XK_Shift_L, KeyCode::Other},
                       {XK_Control_L, KeyCode::Other}, {XK_KP_4, KeyCode::Other}, {0, KeyCode::Other}})
    EXPECT_EQ(key_for_keysym(c.keysym), c.key) << c.keysym;
}

TEST(X11Keysyms, InjectionTypesTheMainBlockKeys) {
  EXPECT_EQ(keysym_for(KeyCode::Right), static_cast<unsigned long>(XK_Right));
  EXPECT_EQ(keysym_for(KeyCode::Left), static_cast<unsigned long>(XK_Left));
  EXPECT_EQ(keysym_for(KeyCode::Enter), static_cast<unsigned long>(XK_Return));
  EXPECT_EQ(keysym_for(KeyCode{'N'}), static_cast<unsigned long>(XK_n));
  EXPECT_EQ(keysym_for(KeyCode::Other), 0ul);
}

}  // namespace
}  // namespace zestrel::platform::gtk
