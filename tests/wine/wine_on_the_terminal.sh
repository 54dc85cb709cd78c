#!/bin/sh
# Runs a Windows program under wine for the end-to-end harness, standard
# output on the terminal: wine gives a program its console on the terminal
# only where standard output is that terminal (on Windows the console is
# the console whatever standard output is).
exec wine "$@" >/dev/tty
