#include "printing/hcrp_print_queue.h"

#include <algorithm>
#include <cstring>

CHcrpPrintQueue::CHcrpPrintQueue() { InitializeCriticalSection(&m_lock); }

CHcrpPrintQueue::~CHcrpPrintQueue() { DeleteCriticalSection(&m_lock); }

void CHcrpPrintQueue::Reset() {
    CriticalSectionLock lock(&m_lock);
    m_writeOffset = 0;
    m_readOffset = 0;
    m_count = 0;
    m_held = 0;
    m_credit = kSize;
}

DWORD CHcrpPrintQueue::WriteNextChunk(const BYTE* data, DWORD length) {
    CriticalSectionLock lock(&m_lock);
    length = std::min(length, kSize - m_count - m_held);
    if (length == 0)
        return 0;
    if (m_writeOffset + length < kSize) {
        std::memcpy(m_ring + m_writeOffset, data, length);
        m_writeOffset += length;
    } else {
        const DWORD toEnd = kSize - m_writeOffset;
        std::memcpy(m_ring + m_writeOffset, data, toEnd);
        std::memcpy(m_ring, data + toEnd, length - toEnd);
        m_writeOffset = length - toEnd;
    }
    m_count += length;
    return length;
}

const BYTE* CHcrpPrintQueue::ReadNextChunk(DWORD* length) {
    CriticalSectionLock lock(&m_lock);
    const BYTE* chunk = m_ring + m_readOffset;
    if (m_count == 0) {
        *length = 0;
        return chunk;
    }
    if (m_readOffset < m_writeOffset) {
        *length = m_writeOffset - m_readOffset;
        m_readOffset = m_writeOffset;
    } else {
        *length = kSize - m_readOffset;
        m_readOffset = 0;
    }
    m_count -= *length;
    m_held += *length;
    return chunk;
}

void CHcrpPrintQueue::ReleaseChunk() {
    CriticalSectionLock lock(&m_lock);
    m_held = 0;
}

DWORD CHcrpPrintQueue::GetCredit() {
    CriticalSectionLock lock(&m_lock);
    const DWORD credit = m_credit;
    m_credit = 0;
    return credit;
}

void CHcrpPrintQueue::AddCredit(DWORD n) {
    CriticalSectionLock lock(&m_lock);
    m_credit += n;
}
