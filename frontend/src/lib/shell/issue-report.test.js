import { describe, it, expect } from 'vitest';
import { initialFields, validationError, reportRequest, osName } from './issue-report.js';

describe('the issue report', () => {
  it('asks for a summary, then a description', () => {
    expect(validationError({ ...initialFields(), title: '   ', description: 'D' })).toBe(
      'Please enter a summary.',
    );
    expect(validationError({ ...initialFields(), title: 'T', description: '\n ' })).toBe(
      'Please describe the issue.',
    );
    expect(validationError({ ...initialFields(), title: 'T', description: 'D' })).toBe('');
  });

  it('sends every text trimmed and both boxes', () => {
    const f = {
      ...initialFields(),
      title: ' T ',
      description: ' D\n',
      steps: ' 1. a ',
      email: ' me@example.com ',
      includeOS: false,
    };
    expect(reportRequest(f)).toEqual({
      title: 'T',
      category: 'bug',
      description: 'D',
      steps: '1. a',
      expected: '',
      actual: '',
      reporter_email: 'me@example.com',
      include_os: false,
      include_arch: true,
    });
  });

  it.each([
    ['darwin', 'macOS'],
    ['windows', 'Windows'],
    ['linux', 'Linux'],
    ['freebsd', 'Linux'],
    ['', '—'],
    [undefined, '—'],
  ])('names the OS %j %j', (os, name) => expect(osName(os)).toBe(name));
});
