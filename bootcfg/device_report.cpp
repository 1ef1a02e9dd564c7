/*
 * Prints the partition records of the environment's table, tagging the running bank's partitions
 * and the network root's ones. It also prints the kernel's partition list and the environment
 * variables for the show report. Each report reads the table again from the store it is given.
 */
#include "bootcfg/device_report.h"

#include <cstring>
#include <string>

#include "bootcfg/bank_rules.h"
#include "bootcfg/partition_table.h"
#include "common/report.h"
#include "common/version.h"
#include "env/env_store.h"
#include "platform/platform.h"
#include "upfw.h"

namespace upfw {
namespace {

// The show report and the version report print different banner versions.
constexpr const char* kShowVersion = "1.0.1";
constexpr const char* kToolVersion = "0.1.0.1";

enum class SizeLine { Bytes, Kilobytes };

// The running bank's partitions are the ones the boot command or the boot
// arguments name; on a network root neither file system bank is in use.
void print_record(const PartitionTable& table, const PartitionRecord& record, SizeLine size_line) {
    const std::string name(field_text(record.name));
    const std::string bootargs(field_text(table.bootargs));
    const std::string bootcmd(field_text(table.bootcmd));
    if (partition_running(bootargs, bootcmd, name)) {
        upfw::say_out("%s:(current)\n", name.c_str());
    } else if (partition_replaced_by_network_root(bootargs, name)) {
        upfw::say_out("%s:(nfs)\n", name.c_str());
    } else {
        upfw::say_out("%s:\n", name.c_str());
    }
    // The 32-bit version word is split into four numbers, printed dotted.
    upfw::say_out("\tversion = %u.%u.%u.%u\n", version_platform(record.version), version_major(record.version),
                version_minor(record.version), version_patch(record.version));
    if (size_line == SizeLine::Bytes) {
        // A size of 0x00300000 prints as "0x00300000 (3072 K)"; any rest below 1 K is dropped.
        upfw::say_out("\tsize    = 0x%08X (%u K)\n", record.size, record.size / 1024);
    } else {
        upfw::say_out("\tsize    = %u K\n", record.size / 1024);
    }
    upfw::say_out("\tdate    = %u/%u/%u\n", date_year(record.date), date_month(record.date), date_day(record.date));
}

}  // namespace

void display_part_table(const EnvStore& env) {
    upfw::say_out("Vantorell update version: %s \n", kShowVersion);
    PartitionTable table;
    read_partition_table(env, table);
    for (const PartitionRecord& record : table.records) {
        // A record with size 0, such as a bank an update marked, is left out of this report.
        if (record.size != 0) print_record(table, record, SizeLine::Bytes);
    }
}

void display_version(const EnvStore& env) {
    upfw::say_out("Vantorell update version: %s\n", kToolVersion);
    PartitionTable table;
    read_partition_table(env, table);
    for (const PartitionRecord& record : table.records) {
        // Here the filter is the version, so a marked record (size 0) still shows when it carries
        // a version.
        if (record.version != 0) print_record(table, record, SizeLine::Kilobytes);
    }
}

int display_info(const EnvStore& env) {
    display_part_table(env);
    say_out("\nMore details:\n\n");
    say_out("Mtd information: \n");
    (void)sys::run("cat /proc/mtd ");
    // The variables as hs_printenv prints them (of the process's store,
    // which is the run's).
    const int result = hs_printenv();
    // Only a negative status counts as failure and is passed on; any other status gives 0.
    if (result < 0) {
        say_err("hs_printenv faild!\n");
        return result;
    }
    return 0;
}

}  // namespace upfw

extern "C" UPFW_API int display_info(void) { return upfw::display_info(upfw::process_env()); }
