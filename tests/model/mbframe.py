"""Modbus serial framing used by the meters: RTU (CRC-16, low byte first,
frame end by line silence) and ASCII (':' + upper-case hex + LRC + CR LF)."""

import time


def _make_crc_table():
    table = []
    for i in range(256):
        c = i
        for _ in range(8):
            c = (c >> 1) ^ 0xA001 if c & 1 else c >> 1
        table.append(c)
    return table


_CRC_TABLE = _make_crc_table()


def crc16(data):
    crc = 0xFFFF
    for b in data:
        crc = (crc >> 8) ^ _CRC_TABLE[(crc ^ b) & 0xFF]
    return crc


def lrc(data):
    return (-sum(data)) & 0xFF


def rtu_frame(pdu):
    c = crc16(pdu)
    return bytes(pdu) + bytes([c & 0xFF, c >> 8])


def ascii_frame(pdu):
    body = bytes(pdu) + bytes([lrc(pdu)])
    return b":" + body.hex().upper().encode() + b"\r\n"


def rtu_check(frame):
    """Return the PDU of a complete RTU frame with a good CRC, else None."""
    if len(frame) < 4:
        return None
    c = crc16(frame[:-2])
    if frame[-2] != (c & 0xFF) or frame[-1] != (c >> 8):
        return None
    return bytes(frame[:-2])


def rtu_request_length(buf):
    """Length of the RTU request that starts buf, when the function tells it;
    None when not yet known (or unknown function)."""
    if len(buf) < 2:
        return None
    fn = buf[1]
    if fn in (3, 4, 6):
        return 8
    if fn in (0x11, 0x46):
        return 4
    if 0x41 <= fn <= 0x44:
        return 9
    if fn == 0x10:
        if len(buf) < 7:
            return None
        return 9 + buf[6]
    return None


class RtuFramer:
    """Collects bytes; a frame ends at line silence.  A frame whose length the
    function code fixes and whose CRC is good is taken at once (a device that
    is quick to notice the end)."""

    def __init__(self, silence=0.015):
        self.buf = bytearray()
        self.last = 0.0
        self.silence = silence

    def feed(self, data, now=None):
        now = time.monotonic() if now is None else now
        if self.buf and now - self.last >= self.silence:
            # silence before these bytes ended the previous (broken) frame
            out = self._flush()
        else:
            out = []
        self.buf += data
        self.last = now
        while True:
            n = rtu_request_length(self.buf)
            if n is None or len(self.buf) < n:
                break
            pdu = rtu_check(self.buf[:n])
            if pdu is None:
                break
            out.append(pdu)
            del self.buf[:n]
        return out

    def poll(self, now=None):
        now = time.monotonic() if now is None else now
        if self.buf and now - self.last >= self.silence:
            return self._flush()
        return []

    def _flush(self):
        frame = bytes(self.buf)
        self.buf.clear()
        pdu = rtu_check(frame)
        if pdu is None:
            return [("bad", frame)]
        return [pdu]


class AsciiFramer:
    def __init__(self):
        self.buf = bytearray()
        self.active = False

    def feed(self, data, now=None):
        out = []
        for ch in data:
            if ch == 0x3A:  # ':' starts (or restarts) a frame
                self.buf.clear()
                self.active = True
            elif not self.active:
                continue
            elif ch == 0x0A and self.buf.endswith(b"\r"):
                text = bytes(self.buf[:-1])
                self.buf.clear()
                self.active = False
                out.append(self._decode(text))
            else:
                self.buf.append(ch)
                if len(self.buf) > 600:
                    self.buf.clear()
                    self.active = False
        return out

    def poll(self, now=None):
        return []

    @staticmethod
    def _decode(text):
        try:
            raw = bytes.fromhex(text.decode("ascii"))
        except (ValueError, UnicodeDecodeError):
            return ("bad", text)
        if len(raw) < 3 or lrc(raw[:-1]) != raw[-1]:
            return ("bad", text)
        return raw[:-1]
