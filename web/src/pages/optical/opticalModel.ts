// The optical page's reading of the quality record: placeholders, status colours, the rows of each
// section, the address a query sends and the summary its report entry carries.
import { invoke, type JsonValue, type OpticalQualityData } from '../../commands';
import { shownFailure } from '../../lib/failureText';

// The service's data as the page reads it: an object of members (any other answer reads as an empty one).
export type QualityRecord = Exclude<OpticalQualityData, JsonValue[] | string | number | boolean>;

export const PAGE_PLACEHOLDER = '-';
export const REPORT_PLACEHOLDER = '--';
export const DETECTION_TIMEOUT_MS = 10_000;

export function displayValue(value: unknown, placeholder = PAGE_PLACEHOLDER): string {
  if (value == null) return placeholder;
  const text = (typeof value === 'string' ? value : typeof value === 'object' ? JSON.stringify(value) : String(value)).trim();
  return text === '' || text.toLowerCase() === 'null' ? placeholder : text;
}

export function valueWithUnit(value: unknown, unit: string, placeholder = PAGE_PLACEHOLDER): string {
  const text = displayValue(value, placeholder);
  return text === placeholder ? placeholder : `${text} ${unit}`;
}

export type StatusTone = 'good' | 'bad' | 'warn' | 'neutral';

const TONES: Record<string, StatusTone> = {
  良好: 'good', 正常: 'good', 达标: 'good', 是: 'good',
  异常: 'bad', 不达标: 'bad', 否: 'bad',
  预警: 'warn', 偏高: 'warn', 偏低: 'warn',
};

export function statusTone(word: string): StatusTone {
  return TONES[word] ?? 'neutral';
}

// Page colour, report text and report background of each tone.
export const TONE_COLOURS: Record<StatusTone, { page: string; text: string; background: string }> = {
  good: { page: '#16A34A', text: '#16A34A', background: '#F0FDF4' },
  bad: { page: '#DC2626', text: '#DC2626', background: '#FEF2F2' },
  warn: { page: '#EA580C', text: '#EA580C', background: '#FFF7ED' },
  neutral: { page: '#94A3B8', text: '#64748B', background: '#F1F5F9' },
};

// Dotted IPv4 without leading zeros: a captive portal's page or an IPv6 address is no outside address.
export function isIpv4(text: string): boolean {
  const parts = text.split('.');
  return parts.length === 4 && parts.every((part) => /^(0|[1-9]\d{0,2})$/.test(part) && Number(part) <= 255);
}

export interface OutsideAddress {
  ip: string;
  port: string;
}

// The address under which the PC reaches the internet, as the core's public-address lookup finds it
// (the window's web view has no peer connections to ask a STUN server with). An answer that is not an
// IPv4 address, or none within the time limit, is a failure.
export function detectOutsideAddress(timeoutMs = DETECTION_TIMEOUT_MS): Promise<OutsideAddress> {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('出口地址探测超时')), timeoutMs);
    invoke('get_pc_public_ip', {}).then(
      (answer) => {
        clearTimeout(timer);
        const ip = typeof answer === 'string' ? answer.trim() : '';
        if (isIpv4(ip)) resolve({ ip, port: '' });
        else reject(new Error('no IPv4 outside address'));
      },
      (error) => {
        clearTimeout(timer);
        reject(error);
      },
    );
  });
}

// What a query sends: the detected address, else the typed one; a typed port only when detection failed.
export function queryTarget(detected: OutsideAddress | undefined, manualIp: string, manualPort: string, detectionFailed: boolean): OutsideAddress {
  return {
    ip: (detected?.ip ?? manualIp).trim(),
    port: detectionFailed ? manualPort.trim() : '',
  };
}

export const QUERY_FAILED_TEXT = '光口诊断请求失败，请稍后重试。';

export function queryErrorText(error: unknown): string {
  return shownFailure(error, QUERY_FAILED_TEXT);
}

export function reportSummary(address: string, record: QualityRecord): string {
  return `公网 ${address} · 下行 ${displayValue(record.downrate)} Mbps · 上行 ${displayValue(record.uprate)} Mbps · 光衰评估 ${displayValue(record.attenuationStatus)}`;
}

// label, field, unit (the rate rows carry Mbps)
export type Row = [label: string, field: string, unit?: string];

export const STATUS_TILES: Row[] = [
  ['终端状态', 'terminalStatus'],
  ['接入资源', 'accessResources'],
  ['光衰状态', 'attenuationStatus'],
  ['套餐匹配', 'serviceCompatibility'],
];

export const VALUE_CARDS: Row[] = [
  ['ONU 接收光功率', 'rxpower'],
  ['ONU 发送光功率', 'txpower'],
  ['上行光衰', 'upattn'],
  ['下行光衰', 'dnattn'],
];

export interface Section {
  title: string;
  colour: string;
  rows: Row[];
}

export const SECTIONS: Section[] = [
  {
    title: '账号与套餐',
    colour: '#2563EB',
    rows: [
      ['上网账号', 'accNbr'], ['业务号码', 'ywAccount'], ['产品类型', 'srcProd'], ['产品状态', 'prodStatusCd'],
      ['上行速率', 'uprate', 'Mbps'], ['下行速率', 'downrate', 'Mbps'], ['开通时间', 'createDate'], ['地址类型', 'code2'],
    ],
  },
  {
    title: '终端设备',
    colour: '#16A34A',
    rows: [
      ['光猫型号', 'equipmentType'], ['终端类型', 'hgwType'], ['光猫年限', 'timeInNet'], ['光猫纳管', 'hgwNg'],
      ['终端工作模式', 'acquireServe'], ['终端状态', 'terminalStatus'], ['逻辑 ID', 'hgwActiveCode'],
      ['光猫 LAN MAC', 'lanAttachedMac'],
    ],
  },
  {
    title: '光口参数',
    colour: '#F97316',
    rows: [
      ['ONU 接收光功率', 'rxpower'], ['ONU 发送光功率', 'txpower'], ['PON 接口接收光功率', 'prxpower'],
      ['PON 接口发送光功率', 'ptxpower'], ['上行光衰', 'upattn'], ['下行光衰', 'dnattn'], ['光衰状态', 'attenuationStatus'],
    ],
  },
  {
    title: '网络拓扑',
    colour: '#7C3AED',
    rows: [
      ['OLT IP', 'oltDevIp'], ['OLT PON 口', 'oltDevPon'], ['交换机 IP', 'swDevIp'], ['交换机端口', 'swDevDPort'],
      ['分光比', 'obdspirt'], ['板卡类型', 'boardtype'], ['接入资源', 'accessResources'],
    ],
  },
  {
    title: '带宽利用率',
    colour: '#0891B2',
    rows: [
      ['PON 入方向带宽利用率', 'percentInBandWidth'], ['PON 出方向带宽利用率', 'percentOutBandWidth'],
      ['PON 入方向 GE', 'percentInBandWidthGe'], ['PON 出方向 GE', 'percentOutBandWidthGe'],
      ['PON 入方向 10GE', 'percentInBandWidth10ge'], ['PON 出方向 10GE', 'percentOutBandWidth10ge'],
    ],
  },
  {
    title: '流量与在线',
    colour: '#D97706',
    rows: [
      ['上行流量', 'upFlow'], ['下行流量', 'downFlow'], ['上行流速', 'upFlowRate', 'Mbps'], ['下行流速', 'downFlowRate', 'Mbps'],
      ['AAA 在线', 'aaaonline'], ['AAA 在线数', 'aaanum'], ['记录时间', 'recordTime'], ['在线流量', 'onlineFlow'],
    ],
  },
  {
    title: '故障记录',
    colour: '#DC2626',
    rows: [['报障记录', 'bzrecod'], ['故障次数', 'gzcs']],
  },
];

export function rowValue(record: QualityRecord, [, field, unit]: Row, placeholder = PAGE_PLACEHOLDER): string {
  return unit ? valueWithUnit(record[field], unit, placeholder) : displayValue(record[field], placeholder);
}
