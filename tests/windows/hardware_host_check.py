#!/usr/bin/env python3
"""A Windows hardware sample under wine against the host's own figures:
memory from /proc/meminfo, drive C from the file system that holds the
prefix's drive_c, uptime from /proc/uptime."""
import json, os, subprocess, sys, time

wrapper, prefix, cli = sys.argv[1:4]
run = subprocess.run([wrapper, prefix, cli], capture_output=True, text=True, timeout=120)
if run.returncode != 0:
    print("sampler failed with", run.returncode, run.stdout, run.stderr)
    sys.exit(1)
out = run.stdout
sample = json.loads(out.strip().splitlines()[-1])
host_uptime = float(open("/proc/uptime").read().split()[0])
mem = {l.split(":")[0]: int(l.split()[1]) * 1024 for l in open("/proc/meminfo")}
st = os.statvfs(os.path.join(prefix, "drive_c"))
disk_total = st.f_blocks * st.f_frsize
disk_used = disk_total - st.f_bavail * st.f_frsize
mib, gib = 1 << 20, float(1 << 30)

print("sample:", json.dumps(sample))
host_ram_total = mem["MemTotal"] // mib
host_ram_used = (mem["MemTotal"] - mem["MemAvailable"]) // mib
print(f"ram total MiB: sample {sample['ramTotalMb']} host {host_ram_total}")
print(f"ram used MiB: sample {sample['ramUsedMb']} host {host_ram_used}")
print(f"disk total GiB: sample {sample['diskTotalGb']:.2f} host {disk_total / gib:.2f}")
print(f"disk used GiB: sample {sample['diskUsedGb']:.2f} host {disk_used / gib:.2f}")
print(f"uptime s: sample {sample['uptimeSeconds']} host {host_uptime:.0f}")

failures = []
if abs(sample["ramTotalMb"] - host_ram_total) > 1:
    failures.append("ram total")
# Memory in use moves while other programs run: within a tenth of the total.
if abs(sample["ramUsedMb"] - host_ram_used) > host_ram_total / 10:
    failures.append("ram used")
if abs(sample["diskTotalGb"] - disk_total / gib) > 0.01:
    failures.append("disk total")
if abs(sample["diskUsedGb"] - disk_used / gib) > 1.0:
    failures.append("disk used")
if abs(sample["uptimeSeconds"] - host_uptime) > 30:
    failures.append("uptime")
if sample["osName"] != "Windows" or len(sample) != 22:
    failures.append("record")
if failures:
    print("disagree:", ", ".join(failures))
    sys.exit(1)
print("sample agrees with the host")
