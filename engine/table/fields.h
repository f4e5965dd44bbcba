// The fields of the current table and the commands that change records:
// field queries answer from the field table, values live in the record
// image; REPLACE, APPEND, DeleteRec, RecallRec and ClearRecord write it back
// under the lock rules of shared tables and keep the indexes in step.
#pragma once

#include <cstdint>
#include <string>

namespace qv {

uint8_t FieldCount();
std::string Field(int n);                  // name, empty on error
uint8_t FieldNo(const std::string& name);  // 0 when no field has that name
char FieldType(int n);                     // ' ' on error
uint16_t FieldLen(int n);                  // dates 8, or 10 with the century
uint8_t FieldDec(int n);
// The field's slot in the record image; 0 gives the deletion flag; nullptr
// on error.
uint8_t* FieldAddress(int n);
bool Deleted();
// Sets field n of the current record from a text as the user typed it, in
// the image slot and in the record text together, so that the next REPLACE
// or APPEND stores every digit the field can hold (the slot types hold 32
// bits or a 6-byte real only). N and F: a typed number (currency sign,
// thousands separators, DecimalChar) rounded in decimal to the field's
// decimals with ties to even (cut at the point without decimals), asterisks
// when too wide; D: eight digits or YYYY-MM-DD of a real date, blank for
// anything else; L: true for T, t, Y, y; C: cut to the field. Answers
// false (error 220 reported) for a bad field number.
bool SetFieldText(int n, const std::string& text);
void ClearRecord();
void REPLACE();
void APPEND();
void DeleteRec();
void RecallRec();

}  // namespace qv
