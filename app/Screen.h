#pragma once

// Size of the primary screen in pixels.
int ScreenWidth();
int ScreenHeight();
