#pragma once

#include <cstdint>

namespace Karsto {

// Where a main file and the files it includes may lie: anywhere (the user's own names),
// or only where a name someone else chose may lead (the kernel's program loads; see
// ConfinedFile): an absolute name or one on a drive under the drive root, else refused
// with "File '%s' lies outside the drive root"; a relative name under the search
// directory it is found in, else refused with "File '%s' lies outside its search
// directory". The includes of a confined file are confined alike: an angle-bracket name
// to the search directory it is found in, an absolute quoted name to the drive root, a
// relative quoted one to where its including file lies (its search directory, else the
// drive root); a refusal names the directive's file and line. So are the run files of a
// program loaded confined: an absolute name to the drive root, a relative one to the
// search directory it is found in; a refusal names the runfile call's place. A refused
// file is never read.
enum class FileConfinement : int32_t { anywhere = 0, driveRoot = 1 };

} // namespace Karsto
