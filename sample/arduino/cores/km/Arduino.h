/* What a sketch sees of the core: setup() and loop(), and marks for code
   and data that live in psram on boards that have it. A function so
   marked is never inlined, or its code would leave psram. */
#ifndef KM_ARDUINO_H
#define KM_ARDUINO_H

#include <stdint.h>

#if KM_HAS_PSRAM
#define KM_PSRAM_TEXT __attribute__((section(".psram_image2.text"), noinline))
#define KM_PSRAM_DATA __attribute__((section(".psram_image2.data")))
#else
#define KM_PSRAM_TEXT
#define KM_PSRAM_DATA
#endif

#ifdef __cplusplus
extern "C" {
#endif

void setup(void);
void loop(void);

#ifdef __cplusplus
}
#endif

#endif
