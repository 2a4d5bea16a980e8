#!/usr/bin/env python3
"""Runs each GoogleTest program of a build folder once as a whole process, its
tests in a shuffled order, several programs at a time.

ctest runs every test in a process of its own; here one test runs after the
others in the same process, so that what a test leaves behind (memory it
damaged, a thread still running, a global it changed) meets the next one.

Usage: run-test-programs.py BUILD_DIR [--jobs N] [--seed N] [--timeout SECONDS]
The seed (random unless given) is printed, so that an order can be replayed.
"""
import argparse
import concurrent.futures
import json
import os
import random
import subprocess
import sys
import time


def programs(build_dir):
    """(program, working folder) of every GoogleTest program ctest knows."""
    listing = subprocess.run(["ctest", "--test-dir", build_dir, "--show-only=json-v1"],
                             check=True, capture_output=True, text=True).stdout
    found = {}
    for test in json.loads(listing)["tests"]:
        command = test.get("command") or []
        if not any(arg.startswith("--gtest_filter=") for arg in command[1:]):
            continue
        folder = build_dir
        for prop in test.get("properties", []):
            if prop["name"] == "WORKING_DIRECTORY":
                folder = prop["value"]
        found.setdefault(command[0], folder)
    return sorted(found.items())


def run(program, folder, seed, timeout):
    started = time.monotonic()
    command = [program, "--gtest_shuffle", f"--gtest_random_seed={seed}"]
    try:
        done = subprocess.run(command, cwd=folder, capture_output=True, text=True, errors="replace",
                              timeout=timeout)
        code, output = done.returncode, done.stdout + done.stderr
    except subprocess.TimeoutExpired as expired:
        code = "timeout"
        output = (expired.stdout or b"").decode(errors="replace") + (expired.stderr or b"").decode(errors="replace")
    return program, code, output, time.monotonic() - started


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--seed", type=int, default=random.randint(1, 99999))
    parser.add_argument("--timeout", type=int, default=1200)
    args = parser.parse_args()

    found = programs(args.build_dir)
    print(f"{len(found)} programs, seed {args.seed}", flush=True)
    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        runs = [pool.submit(run, program, folder, args.seed, args.timeout) for program, folder in found]
        for future in concurrent.futures.as_completed(runs):
            program, code, output, took = future.result()
            name = os.path.relpath(program, args.build_dir)
            if code == 0:
                print(f"  ok     {name} ({took:.1f} s)", flush=True)
                continue
            failed.append(name)
            print(f"  FAILED {name} (exit {code}, {took:.1f} s), last lines:", flush=True)
            for line in output.splitlines()[-60:]:
                print(f"    {line}")
    if failed:
        print(f"{len(failed)} programs failed with seed {args.seed}: {' '.join(failed)}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
