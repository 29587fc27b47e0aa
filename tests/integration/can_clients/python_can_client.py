#!/usr/bin/python3
"""python-can as the end-to-end tests' CAN client of the bridges.

usage: python_can_client.py slcan PATH ACTION | socketcand HOST PORT ACTION
ACTION is one of
  traffic   receive the simulator's broadcasts, ask the OBD-II question 7DF 02 01 00 and print
            "periodic IDS", "answer ID BYTES" (and "version"/"serial" on slcan)
  burst N   send N 8-byte frames 0x321 numbered 0..N-1 in their first two bytes, as fast as
            python-can goes (faster than a 500 kbit/s bus takes them)
Prints what it saw; exits 1 when something is missing.
"""
import sys
import time

import can

BROADCASTS = {0x0C9, 0x1E5, 0x3C1}
ECU_ANSWERS = {0x7E8, 0x7E9}


def open_bus(argv):
    if argv[0] == "slcan":
        return can.Bus(interface="slcan", channel=argv[1], bitrate=500000, sleep_after_open=0), argv[2:]
    return can.Bus(interface="socketcand", channel="can0", host=argv[1], port=int(argv[2])), argv[3:]


def receive_until(bus, done, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end and not done():
        message = bus.recv(0.2)
        if message is not None:
            yield message


def traffic(bus, slcan):
    seen = set()
    for message in receive_until(bus, lambda: BROADCASTS <= seen, 10):
        seen.add(message.arbitration_id)
    print("periodic", " ".join("%03X" % i for i in sorted(seen & BROADCASTS)))
    bus.send(can.Message(arbitration_id=0x7DF, is_extended_id=False, data=[0x02, 0x01, 0x00, 0, 0, 0, 0, 0]))
    answers = []
    for message in receive_until(bus, lambda: len(answers) == 2, 5):
        if message.arbitration_id in ECU_ANSWERS:
            answers.append(message)
            print("answer %03X %s" % (message.arbitration_id, message.data.hex(" ").upper()))
    if slcan:
        print("version", bus.get_version(2))
        print("serial", bus.get_serial_number(2))
    return BROADCASTS <= seen and len(answers) == 2


def burst(bus, count):
    for n in range(count):
        bus.send(can.Message(arbitration_id=0x321, is_extended_id=False, data=[n >> 8, n & 0xFF, 0, 0, 0, 0, 0, 0]))
    print("sent", count)
    return True


def main(argv):
    bus, action = open_bus(argv)
    try:
        if action[0] == "traffic":
            ok = traffic(bus, argv[0] == "slcan")
        else:
            ok = burst(bus, int(action[1]))
    finally:
        bus.shutdown()
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
