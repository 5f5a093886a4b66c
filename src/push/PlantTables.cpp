/*
 * Holds the SQL text the kinds are built from: joins, conditions, orders and select lists, plus
 * the window date the conditions compare with. A kind combines one of each, so the table aliases
 * given in a join must match those in its condition, list and order. The report test comes from
 * the caller, which lets one condition find either due or reported rows.
 */
#include "push/PlantTables.h"

#include "dbutil/StatementText.h"

namespace vestrel {

std::string SixMonthWindowDate(const TDateTime& today) {
  int year = today.Year;
  int month = today.Month - 6;
  // June gives 0, which is December of the year before: 2024-06-30 becomes 2023-12-30. March gives
  // -3, so 2024-03-15 becomes 2023-09-15.
  if (month < 1) {
    month += 12;
    --year;
  }
  const int last = DaysInMonth(year, month);
  TDateTime window;
  window.Year = year;
  window.Month = month;
  window.Day = today.Day > last ? last : today.Day;
  return FormatDate(window);
}

// The left joins keep a test that has no project, but the check-report condition then reads
// IsVestrel as 0 and drops it.
const char kTestJoin[] =
    "CPPressure P with(nolock) left join cpShengChanRW SCRW with(nolock) on SCRW.SCRW_ID=P.SCRW_ID left join "
    "cpGongChengKH GCKH with(nolock) on SCRW.GCKH_ID=GCKH.GCKH_ID";
const char kSampleJoin[] =
    "CPPressure_M PM with(Nolock) left join CPPressure P with(Nolock) on PM.TSK_ID=p.TSK_ID left join cpShengChanRW "
    "SCRW with(Nolock)on SCRW.SCRW_ID=P.SCRW_ID left join cpGongChengKH GCKH with(Nolock) on SCRW.GCKH_ID=GCKH.GCKH_ID";
const char kPotJoin[] =
    "ciGongKongJL GKJL with(nolock) left join CiGongKongSC_intf GKSC  with(nolock) on GKJL.GKJL_FID=GKSC.SCID left "
    "join cpGongChengKH GCKH with(nolock) on GKSC.工程名称= GCKH.GCKH_工程名称 and GKSC.施工单位=GCKH.GCKH_施工单位";

const char kProductionInfoOrder[] = "order by  GKJL_生产时间,GKJL_PNO";
const char kCheckReportOrder[] = "order by Tsk_MTM,P.TSK_ID";
const char kProductionDataOrder[] = "order by PM.CollectionDate,PM.TSKM_ID";

// Style 23 turns the time into "YYYY-MM-DD" text, whose text order is date order, so a pot made at
// any hour of the window day still counts. The tests are strung together with "and", so a
// reportTest containing an "or" has to arrive in its own parentheses.
std::string ProductionInfoCondition(const std::string& windowDate, bool regNumIsNull, const std::string& reportTest) {
  // The window date is our own "YYYY-MM-DD" text, never outside input; the report test is the
  // kind's own.
  std::string condition =
      "isNull(生产编号,'')<>'' and isnull(GCKH.IsVestrel,0)=1 and " + reportTest +
      " and "
      "CONVERT(varchar(10),GKJL_生产时间,23)>='" +
      windowDate +
      "' and (GKSC.规格标号 like 'M5%' or GKSC.规格标号 like 'M7.5%' or GKSC.规格标号 like 'M10%' or "
      "GKSC.规格标号 like 'M15%' or GKSC.规格标号 like 'M20%' or GKSC.规格标号 like 'M25%' or "
      "GKSC.规格标号 like 'M30%' or GKSC.规格标号 like 'C%')";
  // This drops a NULL contract number as well as an empty one, since NULL<>'' is unknown.
  if (!regNumIsNull) condition = AndSql(condition, "GCKH.GCKH_合同号<>'' ");
  return condition;
}

// The first matching arm wins, so a grade with an M takes the "_A" code whatever its UNIT, while a
// C30 on unit 3 gives "3". The cast keeps that last arm text; a numeric arm would make SQL Server
// try to convert the line codes to numbers.
std::string ProductionNumExpression() {
  // Both line codes are bound values, so no text is concatenated in SQL (SQL Server's "+" and
  // the stand-in's "||" differ): ProductionNum1A carries ProductionNum1 + "_A".
  return "case when GKSC.规格标号 like '%M%' then :ProductionNum1A when GKSC.UNIT=1 then :ProductionNum1 "
         "when GKSC.UNIT=2 then :ProductionNum2 else CAST(GKSC.UNIT AS varchar(10)) end ProductionNum,";
}

// The M grades are spelled out because LEFT(...,3) would cut "M7.5" to "M7."; a C grade such as
// "C30P6" is rightly cut to "C30".
std::string ProductionInfoFields() {
  return "top 50 GKJL_FID,GKJL_PNO,GCKH.GCKH_合同号 RegNum," + ProductionNumExpression() +
         "生产编号 as ProductionSerialNumber,"
         "case when GKSC.规格标号 like 'C%%' then 1 else 2 end Type,"
         "case when GKSC.规格标号 like 'C%%' then LEFT(GKSC.规格标号,3)"
         " when GKSC.规格标号 like 'M5%%' then 'M5' "
         " when GKSC.规格标号 like 'M7.5%%' then 'M7.5' "
         " when GKSC.规格标号 like 'M10%%' then 'M10' "
         " when GKSC.规格标号 like 'M15%%' then 'M15' "
         " when GKSC.规格标号 like 'M20%%' then 'M20' "
         " when GKSC.规格标号 like 'M25%%' then 'M25' "
         " when GKSC.规格标号 like 'M30%%' then 'M30' "
         " else  LEFT(GKSC.规格标号,3) end PowerLevel,"
         "GKJL_PNO DiskNumber,GKJL_生产盘量 Yield,GKJL_生产时间 ProductionDate";
}

std::string CheckReportCondition(const std::string& windowDate, bool regNumIsNull, const std::string& reportTest) {
  std::string condition =
      reportTest +
      " and  Isnull(GCKH.IsVestrel,0)=1 and (TSK_GGBH like 'M5%' or TSK_GGBH like 'M7.5%' or "
      "TSK_GGBH like 'M10%' or TSK_GGBH like 'M15%' or TSK_GGBH like 'M20%' or TSK_GGBH like 'M25%' or "
      "TSK_GGBH like 'M30%' or TSK_GGBH like 'C%') and CONVERT(varchar(10),TSK_CXRQ,23)>='" +
      windowDate + "'";
  if (!regNumIsNull) condition = AndSql(condition, "GCKH_合同号<>'' ");
  return condition;
}

// CheckKindKeys wants the key column right after "top 20 ", and BatchRows reads the batch size
// from that prefix.
std::string CheckReportFields() {
  return "top 20 P.TSK_ID,GCKH_合同号 RegNum,TSK_FHDBH ProductionSerialNumber,TSK_BH TestBlockNum,TSK_CCMC Size,"
         "TSK_ZZRQ FormingDate,TSK_CXRQ CheckDate,LEFT(TSK_GGBH,3) PowerLevel,AvgPessure,Conclusion,"
         "ConclusionDescribe";
}

// A sample comes due only while its test stands at TSK_ISUP=2, the value the check-report mark
// sets. Releasing the test to 1 therefore takes its samples out of the selection too.
std::string ProductionDataCondition(const std::string& windowDate, const std::string& reportTest) {
  const std::string reportedTests = SelectSql("Tsk_ID", "CPPressure with(Nolock)", "TSK_ISUP=2", "");
  return reportTest + " and PM.TSK_ID in (" + reportedTests + ") and CONVERT(varchar(10),CollectionDate,23)>='" +
         windowDate + "'";
}

std::string ProductionDataFields() {
  return "top 20 PM.TSKM_ID,GCKH_合同号 RegNum,TSK_FHDBH ProductionSerialNumber,p.TSK_BH TestBlockNum,SerialNo,"
         "CollectionDate,CurrentDeformation,CurrentDisplacement,CurrentForce";
}

}  // namespace vestrel
