#pragma once

// Size of the primary screen in pixels.
int screenWidth();
int screenHeight();
