// The public header's layouts, seen from C and from C++, against the fixed interface.
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "capi/LayoutProbe.h"
#include "qvAPI.h"

namespace {

#define QV_SIZE(type, size) {"sizeof " #type, sizeof(type), (size)},
#define QV_OFFSET(type, field, offset) {#type "." #field, offsetof(type, field), (offset)},
#define QV_VALUE(name, value) {#name, static_cast<uint64_t>(name), (value)},

const LayoutProbe cppProbes[] = {
#include "capi/LayoutTable.inc"
};

TEST(HeaderLayoutTest, CppLayoutMatchesTheInterface) {
    for (const auto &probe : cppProbes) {
        EXPECT_EQ(probe.actual, probe.expected) << probe.name;
    }
}

TEST(HeaderLayoutTest, CLayoutMatchesTheInterfaceAndCpp) {
    size_t count = 0;
    const LayoutProbe *probes = cLayoutProbes(&count);
    ASSERT_EQ(count, std::size(cppProbes));
    for (size_t i = 0; i < count; ++i) {
        EXPECT_STREQ(probes[i].name, cppProbes[i].name);
        EXPECT_EQ(probes[i].actual, probes[i].expected) << probes[i].name;
        EXPECT_EQ(probes[i].actual, cppProbes[i].actual) << probes[i].name;
    }
}

// An event holds samples back to back at the stride of their structure.
TEST(HeaderLayoutTest, EventSamplesFollowEachOtherWithoutGaps) {
    auto event = std::make_unique<QVEvent>();
    event->valueType = QV_VALUE_TYPE_DEMOD_SAMPLE;
    event->count = 2;
    event->value = event->data;
    auto *samples = static_cast<QVDemodSample *>(event->value);
    samples[1].auxIn1 = 2.5;
    double read = 0;
    std::memcpy(&read, event->data + 64 + 56, sizeof read);
    EXPECT_EQ(read, 2.5);
}

// The data of a module event begins right after its chunk header.
TEST(HeaderLayoutTest, ModuleEventDataFollowsTheChunkHeader) {
    alignas(8) unsigned char block[sizeof(QVModuleEvent) + sizeof(QVChunkHeader) + sizeof(QVDoubleDataTS)] = {};
    auto *event = reinterpret_cast<QVModuleEvent *>(block);
    event->header = reinterpret_cast<QVChunkHeader *>(block + sizeof(QVModuleEvent));
    event->value = block + sizeof(QVModuleEvent) + sizeof(QVChunkHeader);
    EXPECT_EQ(static_cast<unsigned char *>(event->value), reinterpret_cast<unsigned char *>(event->header + 1));
    EXPECT_EQ(sizeof(QVModuleEvent) % alignof(QVChunkHeader), 0u);
    EXPECT_EQ((sizeof(QVModuleEvent) + sizeof(QVChunkHeader)) % alignof(QVDoubleDataTS), 0u);
}

} // namespace
