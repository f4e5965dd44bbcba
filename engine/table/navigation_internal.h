// The steps the moves of engine/table/navigation.cpp are made of, kept out of
// the public header: nothing outside the table engine uses them.
#pragma once

namespace qv {

// Leaves the current area on the phantom record after the last one (blank
// image, record count + 1, both BOF and EOF set).
void GoPhantom();
// Marks the current area as standing before its first record (BOF), and
// tells an open index order so.
void SetAtStart();
// Marks the current area as standing after its last record (EOF), and tells
// an open index order so.
void SetAtEnd();

}  // namespace qv
