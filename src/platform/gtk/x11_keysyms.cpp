#include "platform/gtk/x11_keysyms.h"

#include <X11/keysym.h>

namespace zestrel::platform::gtk {

namespace {
struct Pair {
  KeyCode key;
  unsigned long keysym;
};
constexpr Pair kNamed[] = {
    {KeyCode::Backspace, XK_BackSpace}, {KeyCode::Enter, XK_Return}, {KeyCode::Escape, XK_Escape},
    {KeyCode::Space, XK_space},         {KeyCode::PageUp, XK_Prior}, {KeyCode::PageDown, XK_Next},
    {KeyCode::End, XK_End},             {KeyCode::Home, XK_Home},    {KeyCode::Left, XK_Left},
    {KeyCode::Up, XK_Up},               {KeyCode::Right, XK_Right},  {KeyCode::Down, XK_Down},
    {KeyCode::F5, XK_F5},
    // keypad duplicates, for the reverse direction only
    {KeyCode::Enter, XK_KP_Enter},      {KeyCode::Space, XK_KP_Space}, {KeyCode::PageUp, XK_KP_Prior},
    {KeyCode::PageDown, XK_KP_Next},    {KeyCode::End, XK_KP_End},   {KeyCode::Home, XK_KP_Home},
    {KeyCode::Left, XK_KP_Left},        {KeyCode::Up, XK_KP_Up},     {KeyCode::Right, XK_KP_Right},
    {KeyCode::Down, XK_KP_Down},
};
}  // namespace

unsigned long keysym_for(KeyCode key) {
  const auto v = static_cast<std::uint32_t>(key);
  if (v >= 'A' && v <= 'Z') return XK_a + (v - 'A');
  if (v >= '0' && v <= '9') return XK_0 + (v - '0');
  for (const auto& p : kNamed)
    if (p.key == key) return p.keysym;
  return 0;
}

KeyCode key_for_keysym(unsigned long keysym) {
  if (keysym >= XK_a && keysym <= XK_z) return KeyCode(std::uint32_t('A' + (keysym - XK_a)));
  if (keysym >= XK_A && keysym <= XK_Z) return KeyCode(std::uint32_t('A' + (keysym - XK_A)));
  if (keysym >= XK_0 && keysym <= XK_9) return KeyCode(std::uint32_t('0' + (keysym - XK_0)));
  for (const auto& p : kNamed)
    if (p.keysym == keysym) return p.key;
  return KeyCode::Other;
}

}  // namespace zestrel::platform::gtk
