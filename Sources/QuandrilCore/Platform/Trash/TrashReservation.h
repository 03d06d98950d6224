#pragma once

// What tells the records a killed move into the Trash left from every other client's: a lock file
// in the Trash's "info" folder, held from before the move writes its record until the item is in
// place, whose name says which record the move writes and what exactly it holds (digests of the
// record's name and of its name and bytes). A name is on the disk once its folder is, so a power
// cut tells no less than a kill. Trash clients read only the names ending in ".trashinfo" there, so
// none of them lists it.

#include <string>
#include <string_view>

#include "QuandrilCore/Platform/FileSystem/AtPath.h"

namespace Quandril::Platform {

// Held by one move into the Trash for as long as the value lives, or until released. A killed
// move's lock goes with its process, and the next use of that Trash takes what it left.
class TrashReservation {
public:
    // For the open "info" folder; the lock is made by the first `names`.
    explicit TrashReservation(int info);
    ~TrashReservation() { release(); }
    TrashReservation(const TrashReservation&) = delete;
    TrashReservation& operator=(const TrashReservation&) = delete;

    // Before the record `recordName` ("NAME.trashinfo") is written with `record`: the lock, made or
    // renamed, names it. Where no lock can be made or held (a file system that keeps no locks) there
    // is none, and the move goes on as other clients' moves do.
    void names(const std::string& recordName, std::string_view record);
    // The item is in place: the lock goes.
    void release();

private:
    bool make(const std::string& identity);

    Descriptor folder_;
    Descriptor lock_;
    std::string token_;
    std::string name_;
};

// Whether `name` has the shape of a TrashReservation's lock file.
bool isReservationName(std::string_view name);

// In a Trash whose "files" and "info" folders are open: each reservation lock that no running move
// holds goes, and with it the record it names when no item stands under that record's name in
// "files" and the record, a plain file of this user, holds exactly the bytes the lock names, or none
// (the lock names a record before it is made, so one a kill or a power cut left empty is ours). Never
// fails.
void reclaimTrashReservations(int files, int info);

// Whether the Trash `trash` is to be reclaimed now: always, unless a TrashReclaimScope lives and the
// Trash was already reclaimed since the newest one began.
bool trashReclaimDue(const std::string& trash);

} // namespace Quandril::Platform
