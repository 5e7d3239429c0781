// Whole-file access for the engine's file entry points: a read-only mapping
// of an input file and an all-or-nothing-reported write of an output file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "input_releaser.h"

namespace vxdelta {

// A read-only view of a whole file. An empty file maps successfully with
// size 0 and a non-null data pointer.
class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;

    // Maps path; false if it cannot be opened, sized or mapped.
    [[nodiscard]] bool open(const char *path);
    const uint8_t *data() const { return m_Data; }
    size_t size() const { return m_Size; }
    // Drops the resident pages wholly before position (a pointer into the
    // mapping) from memory; they are read from the file again if touched.
    void dropPagesBefore(const uint8_t *position);

private:
    void close();

    const uint8_t *m_Data = nullptr;
    size_t m_Size = 0;
    void *m_Mapping = nullptr;
};

// Lets a reader drop the pages of a mapped file behind it, so that a large
// input is not held resident while the output grows: the pages wholly before
// the position told are dropped once it has moved a step (1 MiB) past the
// last drop, or past the last position told that lay before it. A page read
// again is faulted in from the file, so a reader may still go back: only its
// speed depends on going forward.
class MappedInputReleaser : public InputReleaser {
public:
    explicit MappedInputReleaser(MappedFile *file) : m_File(file), m_Released(file->data()) {}
    void releaseBefore(const uint8_t *position) override;

private:
    MappedFile *m_File;
    const uint8_t *m_Released;
};

// Drops the resident pages wholly inside [begin, end) from memory when the
// range lies in a file mapped by a MappedFile, which reads them from the
// file again if they are touched; does nothing for any other memory. For a
// reader that moves forward through bytes it was handed without knowing
// whether a file backs them.
void DropMappedPages(const uint8_t *begin, const uint8_t *end);

// Creates or truncates path and writes [data, data + size) to it. False if
// the file cannot be created or fewer bytes were written or flushed.
[[nodiscard]] bool WriteWholeFile(const char *path, const uint8_t *data, size_t size);

}  // namespace vxdelta
