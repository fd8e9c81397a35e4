"""Simulated data server speaking the binary message protocol (test tool)."""
