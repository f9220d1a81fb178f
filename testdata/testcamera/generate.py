#!/usr/bin/env python3
"""Runs the generator without installing it: generate.py {picture,calibration,standard} ..."""

import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from testcamera.cli import main  # noqa: E402

sys.exit(main())
