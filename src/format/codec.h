// Coding of cells (three bytes as four characters) and data lines.
#pragma once

namespace veldor {

// Longest data line the encoder writes (57 bytes): 77 characters and the newline.
inline constexpr int max_line_bytes = 57;

// Codes three bytes as four characters of the table in use. Always 0.
int encode_cell(const unsigned char* indata, unsigned char* outdata);
// Codes bytes_in bytes (readable up to the next multiple of three) as a data line: the
// count character, the cells and a newline, no terminating zero. Returns its length.
int encode_line(const unsigned char* indata, unsigned char* outdata, int bytes_in);
// Decodes the four characters of a cell (converted in place to their values) into
// three bytes and a zero byte. 0, or -1 after reporting a bad character.
int decode_cell(unsigned char* indata, unsigned char* outdata);
// Decodes one line as read (count character first, ending in its newline or its
// terminating zero). Returns the byte count, or -1 after reporting a bad character;
// nothing is read beyond the line's end.
int decode_line(unsigned char* indata, unsigned char* outdata);

}  // namespace veldor
