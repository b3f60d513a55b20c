/* Memory map of the sample application image 2.
 * Region bounds are PROVIDEd: firmware.s decides which of them exist. */

/* Separate read-only and writable segments so ld has no RWX segment
 * to warn about. */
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
  .ram_image2.text 0x20000010 : { KEEP(*(.ram_image2.text)) } :sram_text
  .ram_image2.data 0x20000020 :
  {
    KEEP(*(.ram_image2.data))
    PROVIDE(__ram_image2_text_end__ = .);
  } :sram_data

  .xip_image2.text 0x08000000 :
  {
    PROVIDE(__flash_text_start__ = .);
    KEEP(*(.xip_image2.text))
    PROVIDE(__flash_text_end__ = .);
  } :xip_text

  .psram_image2.text 0xA0000000 :
  {
    PROVIDE(__psram_image2_text_start__ = .);
    KEEP(*(.psram_image2.text))
  } :psram_text
  .psram_image2.data 0xA0000010 :
  {
    KEEP(*(.psram_image2.data))
    PROVIDE(__psram_image2_text_end__ = .);
  } :psram_data
}
