// Symbol visibility of the colour objects library (ZivirColorObjects).
#ifndef ZIVIREVAVAVEREDIVEDOR_COLOROBJECTSEXPORT_H
#define ZIVIREVAVAVEREDIVEDOR_COLOROBJECTSEXPORT_H

// @def ZIVIR_COLOROBJECTS_API
// Marks what the colour objects library exports.
#if defined(_WIN32)
#if defined(ZIVIR_BUILDING_COLOROBJECTS)
#define ZIVIR_COLOROBJECTS_API __declspec(dllexport)
#else
#define ZIVIR_COLOROBJECTS_API __declspec(dllimport)
#endif
#else
#define ZIVIR_COLOROBJECTS_API __attribute__((visibility("default")))
#endif

#endif
