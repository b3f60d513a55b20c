/* Memory map of the km4 application image. The image assembler cuts each
   region by its sections and finds it by its bounds, which are only
   PROVIDEd: startup.c decides which regions exist. A region's end bound
   follows its last section, so it stays right when that one is empty. */

EXTERN(km_entry)
ENTRY(km_reset)

__km_stack_top__ = 0x20080000;

/* Read-only and writable segments apart, so ld has no RWX segment to
   warn about. */
PHDRS
{
  sram_text PT_LOAD;
  sram_data PT_LOAD;
  xip_text PT_LOAD;
  psram_text PT_LOAD;
  psram_data PT_LOAD;
}

SECTIONS
{
  .ram_image2.entry 0x20000000 :
  {
    PROVIDE(__ram_image2_text_start__ = .);
    KEEP(*(.ram_image2.entry))
  } :sram_text
  .ram_image2.text : { *(.ram_image2.text*) } :sram_text
  .ram_image2.data : { *(.data .data.*) } :sram_data
  PROVIDE(__ram_image2_text_end__ = .);
  .ram_image2.bss (NOLOAD) : ALIGN(4)
  {
    __km_bss_start__ = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(4);
    __km_bss_end__ = .;
  } :sram_data

  .xip_image2.text 0x08000000 :
  {
    PROVIDE(__flash_text_start__ = .);
    *(.text .text.*)
    *(.rodata .rodata.*)
    /* The wake-up mode's symbol: nothing refers to it. */
    KEEP(*(.km_wakeup))
    . = ALIGN(4);
    __km_init_array_start__ = .;
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array))
    __km_init_array_end__ = .;
    PROVIDE(__flash_text_end__ = .);
  } :xip_text

  .psram_image2.text 0xA0000000 :
  {
    PROVIDE(__psram_image2_text_start__ = .);
    *(.psram_image2.text*)
  } :psram_text
  .psram_image2.data : { *(.psram_image2.data*) } :psram_data
  PROVIDE(__psram_image2_text_end__ = .);

  /DISCARD/ : { *(.ARM.exidx* .ARM.extab*) }
}
