#!/bin/sh
# A program of the host, not of Windows: Wine starts it as a Unix process of its own.
exit 0
