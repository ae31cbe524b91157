// Symbol visibility of the colour table library (ZivirColorTable).
#ifndef ZIVIREVAVAVEREDIVEDOR_COLORTABLEEXPORT_H
#define ZIVIREVAVAVEREDIVEDOR_COLORTABLEEXPORT_H

// @def ZIVIR_COLORTABLE_API
// Marks what the colour table library exports.
#if defined(_WIN32)
#if defined(ZIVIR_BUILDING_COLORTABLE)
#define ZIVIR_COLORTABLE_API __declspec(dllexport)
#else
#define ZIVIR_COLORTABLE_API __declspec(dllimport)
#endif
#else
#define ZIVIR_COLORTABLE_API __attribute__((visibility("default")))
#endif

#endif
