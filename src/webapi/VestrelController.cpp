#include "webapi/VestrelController.h"

#include "dbutil/DatabaseConfig.h"
#include "dbutil/UlmaraCommand.h"

namespace vestrel {

void SetHeaders(TWebContext& CTX) {
  CTX.Response.SetHeader("Access-Control-Allow-Origin", "*");
  CTX.Response.SetHeader("Access-Control-Allow-Methods", "POST");
  CTX.Response.SetHeader("Access-Control-Allow-Headers", "x-requested-with,content-type");
}

TVestrel_Controller::TVestrel_Controller(TModuleFactory makeModule) : FMakeModule(std::move(makeModule)) {}

const std::vector<std::string>& TVestrel_Controller::Actions() const {
  static const std::vector<std::string> actions = {"GetToken",     "GetContractList",   "SynProductionInfo",
                                                   "SynCheckData", "SynProductionData", "SynOnLine"};
  return actions;
}

void TVestrel_Controller::OnBeforeAction(TWebContext& context, const std::string&, bool&) {
  SetHeaders(context);
  if (!FVestrelModule) {
    FVestrelModule = FMakeModule();
    DoDatabaseConfig(FVestrelModule->CorvaneCon_Connection);
  }
}

void TVestrel_Controller::Invoke(TWebContext& context, const std::string& action) {
  if (!FVestrelModule) return;
  std::string text;
  if (action == "GetToken") {
    text = FVestrelModule->GetToken(context.Param("loginId"), context.Param("passWord"));
  } else if (action == "GetContractList") {
    std::string startDate = context.Param("startDate");
    std::string endDate = context.Param("endDate");
    if (!startDate.empty()) startDate = GetdateTimeToStr(startDate);
    if (!endDate.empty()) endDate = GetdateTimeToStr(endDate);
    text = FVestrelModule->GetContractList(startDate, endDate);
  } else if (action == "SynProductionInfo") {
    text = FVestrelModule->SynProductionInfo();
  } else if (action == "SynCheckData") {
    text = FVestrelModule->SynCheckData();
  } else if (action == "SynProductionData") {
    text = FVestrelModule->SynProductionData();
  } else if (action == "SynOnLine") {
    text = FVestrelModule->SynOnLine();
  }
  context.Response.Status = 200;
  context.Response.SetHeader("Content-Type", "application/json; charset=utf-8");
  context.Response.Body = text;
}

void TVestrel_Controller::OnAfterAction(TWebContext&, const std::string&) { FVestrelModule.reset(); }

}  // namespace vestrel
