@ Sample image 2 of the dual-core application: one 16-byte block per
@ region, each saying what it is, so every flash cut can be checked
@ byte for byte.
@
@ Variants (assembler --defsym; the .L names never reach the symbol table):
@   .LNO_XIP=1           no XIP region and no flash bounds
@   .LNO_PSRAM=1         no PSRAM region and no PSRAM bounds
@   .LNO_SRAM_SYMBOLS=1  SRAM region kept, its bounds left undefined
@
@ The linker script only PROVIDEs a region's bounds, so they exist in
@ application.axf exactly when the undefined references below are made.

	.syntax unified
	.cpu cortex-m33
	.thumb

	.section .ram_image2.entry, "ax", %progbits
	.ascii "RAM ENTRY TABLE."

	.section .ram_image2.text, "ax", %progbits
	bx lr
	.ascii "ram text code."

	.section .ram_image2.data, "aw", %progbits
	.ascii "ram data section"

.ifndef .LNO_SRAM_SYMBOLS
	.globl __ram_image2_text_start__
	.globl __ram_image2_text_end__
.endif

.ifndef .LNO_XIP
	.section .xip_image2.text, "ax", %progbits
	bx lr
	.ascii "xip text code."

	.globl __flash_text_start__
	.globl __flash_text_end__
.endif

.ifndef .LNO_PSRAM
	.section .psram_image2.text, "ax", %progbits
	bx lr
	.ascii "psram code ok."

	.section .psram_image2.data, "aw", %progbits
	.ascii "psram data bytes"

	.globl __psram_image2_text_start__
	.globl __psram_image2_text_end__
.endif
