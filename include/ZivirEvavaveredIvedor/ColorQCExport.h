// Symbol visibility of the colour quality-control library (ZivirColorQC).
#ifndef ZIVIREVAVAVEREDIVEDOR_COLORQCEXPORT_H
#define ZIVIREVAVAVEREDIVEDOR_COLORQCEXPORT_H

// @def ZIVIR_COLORQC_API
// Marks what the colour quality-control library exports.
#if defined(_WIN32)
#if defined(ZIVIR_BUILDING_COLORQC)
#define ZIVIR_COLORQC_API __declspec(dllexport)
#else
#define ZIVIR_COLORQC_API __declspec(dllimport)
#endif
#else
#define ZIVIR_COLORQC_API __attribute__((visibility("default")))
#endif

#endif
